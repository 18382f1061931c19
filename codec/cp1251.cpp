#include "cp1251.h"

namespace cp1251 {
char16_t toUnicode(unsigned char b) { return b; }
std::optional<unsigned char> fromUnicode(char16_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    return std::nullopt;
}
QString decode(QByteArrayView bytes) { return QString::fromLatin1(bytes); }
std::optional<QByteArray> encode(QStringView text) { return text.toLatin1(); }
bool encodable(QStringView) { return true; }
} // namespace cp1251
