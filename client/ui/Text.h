#pragma once
// The client's strings are 8-bit text; Qt's are Unicode. Latin-1 maps every
// byte to one character and back, so nothing is lost either way. Any thread.

#include <QString>

#include <string>
#include <string_view>

namespace quorvil {

inline QString ToQString(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQString(const QString& text) { return text.toLatin1().toStdString(); }

// The system's texts end their lines with LF CR (or CR LF): one break (LF)
// each, as Qt shows them; a CR alone is a break too.
QString WithLineBreaks(QString text);

// A text with a "~x" mnemonic in Qt's "&x" form; a literal "&" stays one.
QString MnemonicText(std::string_view text);

}  // namespace quorvil
