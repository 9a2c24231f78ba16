/*
 * Rewrites line breaks and mnemonic marks into the forms Qt shows.
 */
#include "client/ui/Text.h"

namespace quorvil {

QString WithLineBreaks(QString text) {
  // Pairs go first: otherwise the CR of each pair would become a second break.
  text.replace(QStringLiteral("\n\r"), QStringLiteral("\n")).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QString MnemonicText(std::string_view text) {
  QString result;
  for (char c : text) {
    if (c == '&') {
      result += QStringLiteral("&&");
    } else if (c == '~') {
      result += QLatin1Char('&');
    } else {
      result += QChar::fromLatin1(c);
    }
  }
  return result;
}

}  // namespace quorvil
