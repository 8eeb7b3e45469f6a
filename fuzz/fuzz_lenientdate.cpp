// SPDX-License-Identifier: MIT
// The proxy's time stamps: texts of every release, and numbers of seconds
// or milliseconds.

#include "fuzzcheck.h"
#include "live/lenient.h"

#include <QDateTime>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr double firstInstant = -62'135'596'800.0; // 0001-01-01 00:00:00 UTC
constexpr double lastInstant = 253'402'300'799.0;  // 9999-12-31 23:59:59 UTC

void checkInstant(std::optional<Instant> instant)
{
    if (!instant)
        return;
    fuzzRequire(std::isfinite(*instant), "a time stamp is finite");
    // Offsets may move a stamp of the first or last day across the bounds by a day at most.
    fuzzRequire(*instant >= firstInstant - 86'400 && *instant < lastInstant + 86'400 + 1,
                "a time stamp lies in the years 1 to 9999");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Instant> read = Lenient::dateText(text);
    checkInstant(read);
    // Pages are read from their bytes: the same text reads the same there.
    const QByteArray utf8 = text.toUtf8();
    fuzzRequire(Lenient::dateUtf8(std::string_view(utf8.constData(), size_t(utf8.size()))) == read,
                "a stamp reads the same from UTF-8 as from UTF-16");
    if (read && *read >= firstInstant && *read <= lastInstant) {
        // Written back in the proxy's current spelling, the stamp reads as the same millisecond.
        const auto milliseconds = qint64(std::floor(*read * 1000));
        const QString again = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+00:00"));
        const std::optional<Instant> reread = Lenient::dateText(again);
        fuzzRequire(reread && std::fabs(*reread - double(milliseconds) / 1000) < 1e-6,
                    "a stamp written back reads the same");
    }
    if (size >= sizeof(double)) {
        double number = 0;
        std::memcpy(&number, data, sizeof number);
        const std::optional<Instant> fromNumber = Lenient::date(QJsonValue(number));
        checkInstant(fromNumber);
        fuzzRequire(!fromNumber || (*fromNumber >= firstInstant && *fromNumber <= lastInstant),
                    "a number is read only inside the years 1 to 9999");
    }
    return 0;
}
