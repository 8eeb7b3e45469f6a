// SPDX-License-Identifier: MIT
#include "history/historystore.h"

#include "core/config.h"
#include "core/handoff.h"
#include "core/totalssource.h"
#include "core/trace.h"
#include "history/activityreader.h"
#include "history/activityrules.h"
#include "history/crediting.h"
#include "history/csvexport.h"
#include "history/daykey.h"
#include "history/historyfile.h"
#include "history/historywriter.h"
#include "history/importstate.h"
#include "platform/clock.h"
#include "platform/httpsession.h"
#include "platform/scheduler.h"

#include <QThread>

#include <cmath>

HistoryStore::HistoryStore(const QString &fileURL, Config &config, const Clock &clock, Scheduler &scheduler,
                           bool onceMode, QObject *parent)
    : QObject(parent), m_config(config), m_clock(clock), m_scheduler(scheduler), m_onceMode(onceMode),
      m_fileURL(fileURL), m_writer(new HistoryWriter(HistoryFile::writePayload, this))
{
    connect(m_writer, &HistoryWriter::written, this, &HistoryStore::onWritten);
    startLoad();
}

HistoryStore::~HistoryStore()
{
    if (m_loadThread) {
        // A quit must not wait for a long load to finish: it is of no use any more.
        m_cancelLoad->store(true);
        m_loadThread->wait();
        Handoff::joined(*m_loadThread);
    }
}

void HistoryStore::startLoad()
{
    if (m_onceMode) {
        const HistoryFile::Decoded decoded = HistoryFile::decodeFromDisk(m_fileURL, m_clock.now());
        takeLoadedFullRead(ImportState::readFromDisk(ImportState::pathBeside(m_fileURL)));
        applyLoaded(decoded.days, decoded.error, decoded.readFailed, decoded.uncopied);
        traceMark("history decode complete (sync, --once)");
        return;
    }
    traceMark("history decode queued (background)");
    auto result = std::make_shared<HistoryFile::Decoded>();
    auto fullRead = std::make_shared<std::optional<Instant>>();
    const QString path = m_fileURL;
    const Instant now = m_clock.now();
    m_loadThread.reset(QThread::create([result, fullRead, path, now, cancel = m_cancelLoad] {
        *result = HistoryFile::decodeFromDisk(path, now, cancel.get());
        *fullRead = ImportState::readFromDisk(ImportState::pathBeside(path));
    }));
    m_loadThread->setObjectName(QStringLiteral("velvora.history.load"));
    Handoff::joinable(*m_loadThread);
    // The result travels back as a queued call on this thread; nothing of the store is touched over there.
    connect(m_loadThread.get(), &QThread::finished, this, [this, result, fullRead] {
        m_loadThread->wait();
        Handoff::joined(*m_loadThread);
        takeLoadedFullRead(*fullRead);
        applyLoaded(result->days, result->error, result->readFailed, result->uncopied);
    });
    m_loadThread->start();
}

void HistoryStore::takeLoadedFullRead(std::optional<Instant> loaded)
{
    if (!loaded)
        return;
    m_savedFullRead = loaded;
    if (!m_lastFullRead || *m_lastFullRead < *loaded)
        m_lastFullRead = loaded;
}

void HistoryStore::applyLoaded(const DayMap &loaded, const std::optional<QString> &decodeError,
                               bool readFailed, bool uncopied)
{
    if (m_mergeDone)
        return;
    m_mergeDone = true;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        if (it->creditedWatermark) {
            if (const auto watermark = DayKey::watermarkInstant(*it->creditedWatermark))
                m_loadedWatermarks.insert(it.key(), *watermark);
        }
        auto existing = m_days.find(it.key());
        if (existing == m_days.end())
            m_days.insert(it.key(), it.value());
        else
            *existing = DayRec::mergeLoaded(*existing, it.value());
    }
    changed();
    if (decodeError)
        setLastError(decodeError);
    m_lastReadError = readFailed ? decodeError : std::nullopt;
    m_damageUncopied = uncopied;
    traceMark(QString(QStringLiteral("history decode merged (") + QString::number(loaded.size()) +
                      QStringLiteral(" days)")));
    // From the event loop: the export mode, which runs none, never sends a request it could not finish.
    QMetaObject::invokeMethod(this, &HistoryStore::fetchIfNeeded, Qt::QueuedConnection);
}

void HistoryStore::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged(m_lastError);
}

void HistoryStore::changed()
{
    ++m_daysRevision;
}

void HistoryStore::saveSoon()
{
    if (m_onceMode || m_saveTimerPending)
        return;
    m_saveTimerPending = true;
    // Never restarted by later changes: a burst is written at most five seconds after it began.
    m_scheduler.after(saveDelay, this, [this] {
        m_saveTimerPending = false;
        save(false);
    });
}

void HistoryStore::save(bool synchronous)
{
    if (m_onceMode)
        return;
    if (!m_mergeDone) {
        // Retried every five seconds until the file's days are in.
        saveSoon();
        return;
    }
    if (m_lastReadError)
        return;
    pruneOldZeroDays();
    if (m_daysRevision == m_lastSavedRevision)
        return;
    DayMap snapshot = m_days;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (it->models.size() > maxModelsWritten)
            it->models = DayRec::topSpendModels(it->models, maxModelsWritten);
    }
    const qint64 revision = m_daysRevision;
    // The state goes with a snapshot that holds the read's days, never ahead of them.
    std::optional<HistoryWriter::SideFile> state;
    if (m_lastFullRead && m_lastFullRead != m_savedFullRead) {
        state =
            HistoryWriter::SideFile{ImportState::pathBeside(m_fileURL), ImportState::encode(*m_lastFullRead)};
        m_fullReadInFlight = std::pair(revision, *m_lastFullRead);
    }
    if (!synchronous) {
        m_writer->submit(revision, snapshot, m_fileURL, state);
        return;
    }
    onWritten(revision, m_writer->writeNow(snapshot, m_fileURL, state));
}

void HistoryStore::onWritten(qint64 revision, const std::optional<QString> &error)
{
    // An outcome older than the last successful write (the final save drained
    // the queue before writing) says nothing about the file any more.
    if (revision <= m_lastSavedRevision)
        return;
    if (error) {
        setLastError(error);
        return;
    }
    m_lastSavedRevision = revision;
    if (m_fullReadInFlight && m_fullReadInFlight->first <= revision) {
        m_savedFullRead = m_fullReadInFlight->second;
        m_fullReadInFlight.reset();
    }
}

void HistoryStore::pruneOldZeroDays()
{
    const Instant cutoff = m_clock.now() - pruneAge;
    bool removed = false;
    for (auto it = m_days.begin(); it != m_days.end();) {
        const auto start = DayKey::dayStart(it.key());
        if (it->isEmpty() && (!start || *start < cutoff)) {
            it = m_days.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        changed();
}

void HistoryStore::credit(const Req &request, double tokens, double spend, bool resnapshot)
{
    if (!DayKey::isHistoryInstant(request.start))
        return;
    const QString key = DayKey::dayKey(request.start);
    DayRec day = m_days.value(key);
    const auto previous = m_loadedWatermarks.constFind(key);
    const std::optional<Instant> previousRunWatermark =
        previous != m_loadedWatermarks.cend() ? std::optional(*previous) : std::nullopt;
    if (!Crediting::credit(day, request, tokens, spend, resnapshot, previousRunWatermark))
        return;
    // Requests the last read could have counted that Velvora reads only now:
    // the first polls after a start, the long requests the deep sweep finds.
    if (m_readCredits && m_readCredits->day == key &&
        request.start <= m_readCredits->readAt - Coverage::writeDelay) {
        m_readCredits->tokens = figureSum(m_readCredits->tokens, std::max(tokens, 0.0));
        m_readCredits->spend = figureSum(m_readCredits->spend, std::max(spend, 0.0));
    }
    m_days.insert(key, day);
    changed();
    saveSoon();
}

void HistoryStore::accrueModels(const TotalsSource &from)
{
    if (m_onceMode)
        return;
    // Requests of the last seconds may still be arriving.
    const Instant now = m_clock.now();
    const Instant end = now - 12;
    // The folds follow the requests read, not the clock alone: they go no
    // further than the newest request known to have ended. A clock set ahead
    // (a dual-boot machine's clock, before NTP puts it right) then neither
    // folds away the requests still to come nor starts where they never are.
    const std::optional<Instant> newest = from.newestCompleted(now);
    Instant start = m_lastModelFold.value_or(std::floor(std::min(end, newest.value_or(end)) / 60) * 60);
    if (m_lastModelFold && *m_lastModelFold > end) {
        // The clock was set back past the last fold. Up to an hour ahead
        // (what the live source keeps) the folds wait for it: starting earlier
        // would fold some requests again. Further ahead, the proxy's stamps
        // were set wrong along with the clock: the folds go on from the newest
        // request that ended by now.
        if (*m_lastModelFold > now + Config::deepLookback)
            m_lastModelFold = std::min(end, newest.value_or(end));
        start = *m_lastModelFold;
    }
    if (end - start < 45) {
        // The tick keeps the phase it started at: without a start kept here,
        // a first tick early in its minute would find less than 45 s on
        // every later tick too, and the models would never fill.
        if (!m_lastModelFold)
            m_lastModelFold = start;
        return;
    }
    const Instant foldEnd = std::min(end, std::max(start, newest.value_or(end)));
    bool folded = false;
    for (const auto &[segmentStart, segmentEnd] : Crediting::foldSegments(start, foldEnd)) {
        const GroupedTotals totals = from.totals(segmentStart, segmentEnd, GroupKey::model);
        const QString key = DayKey::dayKey(segmentStart);
        // A clock set to a day no history holds (a dead clock battery's 1970) makes none.
        if (!DayKey::isHistoryDay(key))
            continue;
        DayRec day = m_days.value(key);
        if (!Crediting::addModels(day, totals.groups))
            continue;
        m_days.insert(key, day);
        changed();
        folded = true;
    }
    m_lastModelFold = foldEnd;
    if (folded)
        saveSoon();
}

HttpSession &HistoryStore::session()
{
    if (!m_session)
        m_session = new HttpSession(4, this);
    return *m_session;
}

void HistoryStore::fetchIfNeeded()
{
    const Instant now = m_clock.now();
    // A read after now was made by a clock since set back: the wait is over.
    if (m_mergeDone &&
        (!m_lastFetched || now - *m_lastFetched > Config::historyFetchInterval || *m_lastFetched > now))
        fetch();
}

void HistoryStore::fetch()
{
    if (m_busy)
        return;
    // No base URL, no key sent anywhere: the live source's status says why.
    const auto key = m_config.apiKey();
    if (!key || !m_config.baseURL())
        return;
    m_busy = true;
    const Instant now = m_clock.now();
    const Instant today = DayKey::startOfDay(now);
    Instant from = now - firstImportDays * DayKey::secondsPerDay;
    // Live credits say nothing of the days before them: only a read that
    // succeeded in full narrows the range. Before it the proxy may have
    // changed any day since, the last one that read included. A read in the
    // future is one of a clock set wrong since.
    if (m_lastFullRead && *m_lastFullRead <= now)
        from = std::max(from, std::min(today - DayKey::secondsPerDay, DayKey::startOfDay(*m_lastFullRead)));
    ActivityReader::Request request =
        activityRequest(DayKey::dayKey(from), DayKey::dayKey(now + DayKey::secondsPerDay));
    request.onAuthRejected = [this] { m_config.invalidateKeyCache(); };
    ActivityReader::read(session(), std::move(request),
                         [this, now](const ActivityReader::Outcome &outcome) { onRangeRead(outcome, now); });
}

ActivityReader::Request HistoryStore::activityRequest(const QString &startDay, const QString &endDay) const
{
    ActivityReader::Request request;
    request.baseURL = m_config.baseURL().value_or(QString());
    request.key = m_config.apiKey().value_or(QString());
    request.startDay = startDay;
    request.endDay = endDay;
    request.pageCap = maxFirstRunPages;
    request.todayKey = DayKey::dayKey(m_clock.now());
    request.pagedOnly = m_pagedOnly;
    return request;
}

void HistoryStore::onRangeRead(const ActivityReader::Outcome &outcome, Instant startedAt)
{
    if (outcome.failure) {
        m_busy = false;
        setLastError(outcome.failure);
        return;
    }
    const bool unchanged = !outcome.laterFailure && outcome.bodies == m_lastHistoryBody;
    m_lastHistoryBody = outcome.laterFailure ? decltype(m_lastHistoryBody)() : outcome.bodies;
    if (!unchanged) {
        const int handled = ActivityRules::applyResults(m_days, outcome.days, DayKey::dayKey(m_clock.now()));
        m_daysRevision += handled;
    }
    setLastError(outcome.laterFailure);
    const Instant now = m_clock.now();
    const QString todayKey = DayKey::dayKey(now);
    m_readCredits = Coverage::creditsOf(m_days.value(todayKey));
    m_readCredits->day = todayKey;
    m_readCredits->readAt = now;
    // A good report may replace a damaged file, but only once a copy of it is kept.
    if (m_damageUncopied && HistoryFile::quarantineUnreadable(m_fileURL, m_clock.now()))
        m_damageUncopied = false;
    if (!m_damageUncopied)
        m_lastReadError.reset();
    m_lastFetched = now;
    // A read with pages missing or moving left days out: the next one asks from the same day again.
    if (!outcome.laterFailure && !outcome.drifted)
        m_lastFullRead = startedAt;
    m_busy = false;
    save(false);
    backfillGaps();
}

void HistoryStore::backfillGaps()
{
    const Instant today = DayKey::startOfDay(m_clock.now());
    const ActivityRules::BackfillPlan plan =
        ActivityRules::planBackfill(m_days, today, firstDay(), m_verifyCursor);
    for (qsizetype i = 0; i < plan.gaps.size(); ++i) {
        const QString day = plan.gaps[i];
        m_scheduler.after(double(i) * ActivityRules::gapSpacing, this, [this, day] { fetchDay(day, false); });
    }
    for (const QString &day : plan.verify)
        fetchDay(day, true);
}

void HistoryStore::fetchDay(const QString &day, bool verification)
{
    if (!m_config.apiKey() || !m_config.baseURL())
        return;
    ActivityReader::read(
        session(), activityRequest(day, day), [this, day, verification](const auto &outcome) {
            // A day read in part would be taken for the whole day: a failed page drops the read.
            if (outcome.failure || outcome.laterFailure || outcome.uncertainDays.contains(day))
                return;
            std::optional<DayFigures> reported;
            for (const auto &[date, figures] : outcome.days) {
                if (date == day)
                    reported = figures;
            }
            m_daysRevision += ActivityRules::applyDayReport(m_days, m_lowerReports, day, reported,
                                                            verification, DayKey::dayKey(m_clock.now()));
            saveSoon();
        });
}

std::optional<Instant> HistoryStore::firstDay()
{
    if (!m_firstDayCache || m_firstDayCache->rev != m_daysRevision)
        m_firstDayCache = FirstDayCache{m_daysRevision, ActivityRules::firstDay(m_days)};
    return m_firstDayCache->day;
}

HistoryStore::Chart HistoryStore::chart(Span span)
{
    const Instant now = m_clock.now();
    const qint64 day = DayKey::dayNumber(now);
    const auto cached = m_chartCache.constFind(span);
    if (cached != m_chartCache.cend() && cached->rev == m_daysRevision && cached->day == day)
        return cached->chart;
    const Chart computed = RangeViews::chart(m_days, span, DayKey::startOfDay(now), firstDay());
    m_chartCache.insert(span, {m_daysRevision, day, computed});
    return computed;
}

QList<HistoryStore::ModelTotal> HistoryStore::topModels(Span span, int limit)
{
    return RangeViews::topModels(m_days, span, DayKey::startOfDay(m_clock.now()), firstDay(), limit);
}

QList<HistoryStore::SourceLine> HistoryStore::sourceLines(Span span)
{
    return RangeViews::sourceLines(m_days, span, DayKey::startOfDay(m_clock.now()), firstDay());
}

QString HistoryStore::breakdownScope(Span span, Breakdown::Kind kind)
{
    const Instant now = m_clock.now();
    return RangeViews::breakdownScope(m_days, span, DayKey::startOfDay(now), firstDay(), kind, now);
}

double HistoryStore::totalTokens() const
{
    double sum = 0;
    for (const DayRec &day : m_days)
        sum += day.tokens;
    return sum;
}

double HistoryStore::totalSpend() const
{
    double sum = 0;
    for (const DayRec &day : m_days)
        sum += day.spend;
    return sum;
}

QString HistoryStore::csvDocument(CsvExport::Form form) const
{
    return CsvExport::csvDocument(m_days, form);
}
