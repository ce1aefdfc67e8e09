/*
 * Decodes the core's bytes as UTF-8 when the whole string is valid, else reads the same bytes as
 * Latin-1, which accepts any byte.
 */
#include "gui/Text.h"

#include <QStringDecoder>

namespace voltaris {

QString qs(const std::string& s) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    if (!utf8.hasError()) return decoded;
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace voltaris
