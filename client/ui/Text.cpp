#include "client/ui/Text.h"

namespace quorvil {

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
