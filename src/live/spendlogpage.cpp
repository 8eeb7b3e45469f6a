// SPDX-License-Identifier: MIT
#include "live/spendlogpage.h"

#include "live/proxyapi.h"

#include "core/boundedfile.h"
#include "live/fastspendpage.h"
#include "live/lenient.h"
#include "platform/httpsession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace SpendPage {

// Builds the address of a spend-log page and turns the HTTP reply to it into rows or a message for
// the user. classify() settles cancelled, failed and non-200 replies first, then gives the body to
// FastSpendPage::read() and falls back to parsePage() when that yields no page. Pages with too
// many rows are turned down whichever way they were read. The functions share no state, so a
// result follows from the arguments alone.
std::optional<QUrl> pageURL(const QString &baseURL, Instant from, Instant to, int page, int size,
                            ProxyApi::SpendLogsRoute route)
{
    return ProxyApi::spendLogsURL(baseURL, from, to, page, size, route);
}

int totalPages(const QJsonValue &value)
{
    // Stays 1 for a null, a missing value or a text without a number, so that the first page still
    // counts.
    double total = 1;
    if (value.isDouble()) {
        total = value.toDouble();
    } else if (value.isString()) {
        total = Lenient::numberText(value.toString()).value_or(1);
    }
    // Has to come before the cast, since converting a NaN or an infinity to int is undefined.
    if (!std::isfinite(total) || total <= 0)
        return 0;
    // Cut while still a double: a count such as 1e12 does not fit an int. Fractions are dropped,
    // so 2.7 gives 2.
    return int(std::min(total, 10'000.0));
}

std::optional<qint64> totalRows(const QJsonValue &value)
{
    // Stricter than totalPages(): a number inside a text is not taken, and nothing stands in for a
    // missing count.
    if (!value.isDouble())
        return std::nullopt;
    const double total = value.toDouble();
    // Whole doubles up to 1e15 are exact and fit a qint64. 250 passes; 250.5 and -1 do not.
    if (!std::isfinite(total) || total < 0 || total > 1e15 || total != std::floor(total))
        return std::nullopt;
    return qint64(total);
}

namespace {
// The proxy's address as the user may see it: never a password in it.
QString shownAddress(const QString &baseURL, QUrl::FormattingOptions drop = QUrl::None)
{
    const QUrl url(baseURL);
    // Without a host there is nothing worth showing; the empty text makes classify() leave the
    // place out of its message.
    if (baseURL.isEmpty() || !url.isValid() || url.host().isEmpty())
        return {};
    // The parts in `drop` go in addition to those removed here; with RemovePath only scheme, host
    // and port remain.
    return url
        .adjusted(drop | QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::StripTrailingSlash)
        .toString();
}
} // namespace

PageResult classify(const HttpReply &reply, const QString &envFile, int size, const QString &baseURL)
{
    using Outcome = HttpReply::Outcome;
    if (reply.outcome == Outcome::cancelled)
        return SpendLogPage{};
    const QString origin = shownAddress(baseURL, QUrl::RemovePath);
    const QString atOrigin = origin.isEmpty() ? QString() : QStringLiteral(" at ") + origin;
    // An answer over the size limit also arrives as failed, so this test must precede the general
    // one, which would show the network layer's text instead.
    if (reply.outcome == Outcome::failed && reply.overLimit > 0)
        return FetchFailure{QStringLiteral("LiteLLM sent a spend-log page of over %1 — page ignored")
                                .arg(BoundedFile::sizeText(reply.overLimit))};
    if (reply.outcome == Outcome::failed) {
        // The network layer says what went wrong, not where, nor what to do.
        QString text = reply.errorText;
        // The full stop goes so that the address and the hint can continue the sentence.
        if (text.endsWith(u'.'))
            text.chop(1);
        if (!atOrigin.isEmpty())
            text +=
                atOrigin + QStringLiteral(" — is the proxy running there? Its address is set in Preferences");
        return FetchFailure{text};
    }
    const int status = reply.status;
    if (status != 200 || reply.body.isEmpty()) {
        if (status == 200)
            return FetchFailure{QStringLiteral("empty response body (HTTP 200)")};
        // The status line keeps showing a failure that names "auth rejected".
        if (const std::optional<QString> role = ProxyApi::refusedRole(status, reply.body))
            return FetchFailure{
                // keyRejected stays false, because the proxy knows the key and refuses only its
                // role. This test therefore has to come before the plain 401/403 one, which sets
                // the flag.
                QStringLiteral("auth rejected (HTTP ") + QString::number(status) +
                    QStringLiteral("): the key works, but its role") +
                    (role->isEmpty() ? QString() : QStringLiteral(" (") + *role + u')') +
                    QStringLiteral(" may not read the spend logs — set LITELLM_API_KEY in ") + envFile +
                    QStringLiteral(" to a proxy admin key (role proxy_admin) or the master key"),
                false, status};
        if (status == 401 || status == 403)
            return FetchFailure{QStringLiteral("auth rejected (HTTP ") + QString::number(status) +
                                    QStringLiteral(") — check LITELLM_API_KEY in ") + envFile,
                                true, status};
        // Shows the address with its path, unlike atOrigin, because a wrong path in the base URL
        // can cause a 404 on its own.
        if (status == 404) {
            const QString address = shownAddress(baseURL);
            return FetchFailure{
                QStringLiteral("endpoint not found (HTTP 404) — check baseURL") +
                    (address.isEmpty() ? QString()
                                       : QStringLiteral(" (") + address + QStringLiteral(") in Preferences")),
                false, status};
        }
        return FetchFailure{QStringLiteral("LiteLLM returned HTTP ") + QString::number(status) + atOrigin,
                            false, status};
    }
    // We ask for `size` rows; a page with more is faulty, and taking it
    // would let one answer pin the main thread while its rows are filed.
    const auto tooMany = [size](qsizetype rows) {
        return FetchFailure{
            QStringLiteral("LiteLLM sent %1 rows on a page of %2 — page ignored").arg(rows).arg(size)};
    };
    FastSpendPage::Faulty faulty;
    std::optional<SpendLogPage> fast = FastSpendPage::read(reply.body, size, &faulty);
    // Both faults are settled before the fallback below, so that parsePage() does not build a
    // whole document from a body already known to be too large.
    if (faulty.rowsSent > size)
        return tooMany(faulty.rowsSent);
    if (faulty.tooDense)
        return FetchFailure{
            QStringLiteral("LiteLLM sent a spend-log page holding far more than %1 rows — page ignored")
                .arg(size)};
    PageResult result = fast ? PageResult(std::move(*fast)) : parsePage(reply.body);
    // parsePage() is not told the size, so the rows it kept are counted here.
    if (const auto *page = std::get_if<SpendLogPage>(&result); page && page->rows.size() > size)
        return tooMany(page->rows.size());
    return result;
}

PageResult parsePage(const QByteArray &body)
{
    // A body that is not JSON gives a null document, whose object is empty; it then fails the test
    // for an array below.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    const QJsonValue data = object.value(QLatin1StringView("data"));
    if (document.isObject() && data.isArray()) {
        const QJsonArray rows = data.toArray();
        // One element that is not an object turns down the whole page instead of being dropped. An
        // empty array passes and gives a page without rows.
        const bool allObjects =
            std::all_of(rows.begin(), rows.end(), [](const QJsonValue &row) { return row.isObject(); });
        if (allObjects) {
            SpendLogPage page;
            page.rows = readSpendRows(rows, &page.uncredited);
            page.totalPages = totalPages(object.value(QLatin1StringView("total_pages")));
            page.totalCapped = object.value(QLatin1StringView("total_is_capped")).toBool();
            page.total = totalRows(object.value(QLatin1StringView("total")));
            return page;
        }
    }
    // Also reached by valid JSON of another shape, such as a top-level array or an object without
    // a "data" array.
    return FetchFailure{QStringLiteral("unparseable response (HTTP 200, body not JSON)")};
}

} // namespace SpendPage
