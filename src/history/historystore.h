// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/activitypage.h"
#include "history/coverage.h"
#include "history/csvexport.h"
#include "history/dayrec.h"
#include "history/rangeviews.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Clock;
class TotalsSource;
class Config;
class HistoryWriter;
class HttpSession;
class QThread;
class Scheduler;
namespace ActivityReader {
struct Outcome;
struct Request;
} // namespace ActivityReader

// The daily history: one record per UTC day, kept in one JSON file.
//
// The file is decoded once at start-up on a worker thread (synchronously in
// the command-line modes, which never write), merged into whatever was filled
// in meanwhile, and rewritten at most every five seconds after a change on
// the serial writer thread. A file that could not be read in full is never
// overwritten until the proxy has answered a daily-activity read.
//
// Each daily-activity read reaches back to the day of the last read that
// succeeded in full, yesterday at least; until one has, to the last 800
// days. That instant is written beside the history (see ImportState) with
// the first save that holds the read's days, so a restart neither asks for
// everything again nor misses what changed while Velvora was not running.
//
// Main thread only.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    using Span = ::Span;
    using Chart = ::Chart;
    using ModelTotal = ::ModelTotal;
    using SourceLine = ::SourceLine;

    static constexpr double saveDelay = 5;
    static constexpr double pruneAge = 40 * 86'400.0;
    static constexpr int maxModelsWritten = 8;
    static constexpr double firstImportDays = 800;
    // The most pages one daily-activity read follows.
    static constexpr int maxFirstRunPages = 40;

    // onceMode: a command-line mode ("--once" or "--export-csv" given).
    HistoryStore(const QString &fileURL, Config &config, const Clock &clock, Scheduler &scheduler,
                 bool onceMode, QObject *parent = nullptr);
    ~HistoryStore() override;

    const DayMap &days() const { return m_days; }
    const QString &fileURL() const { return m_fileURL; }
    std::optional<Instant> lastFetched() const { return m_lastFetched; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    const std::optional<QString> &lastReadError() const { return m_lastReadError; }
    // Today's live credits as the last daily-activity read could have seen
    // them; absent before the first read.
    const std::optional<Coverage::ReadCredits> &readCredits() const { return m_readCredits; }
    qint64 daysRevision() const { return m_daysRevision; }
    // Changes not yet written to the file (also when writing failed).
    bool hasUnsavedChanges() const { return m_daysRevision != m_lastSavedRevision; }
    qint64 lastSavedRevision() const { return m_lastSavedRevision; }
    bool mergeDone() const { return m_mergeDone; }
    bool onceMode() const { return m_onceMode; }
    bool busy() const { return m_busy; }

    // Writes the file when something changed since the last write. The
    // synchronous form (at quit) writes on the calling thread, after the
    // queued writes.
    void save(bool synchronous);
    // Combines the file's days with the days filled in before the load finished.
    void applyLoaded(const DayMap &loaded, const std::optional<QString> &decodeError, bool readFailed,
                     bool uncopied = false);
    // Drops empty days older than 40 days and empty days under keys that are not dates.
    void pruneOldZeroDays();

    // Reads the daily activity when the file is merged and the last read is
    // more than five minutes old.
    void fetchIfNeeded();
    // One read of the days since the last complete read (of the last 800 days
    // until one has succeeded), then the back-fill of missing days and the
    // verification of two present ones.
    void fetch();
    // When the daily activity was last read in full, by this run or an earlier one.
    std::optional<Instant> lastFullRead() const { return m_lastFullRead; }
    // The earliest day of the history, of records of every kind.
    std::optional<Instant> firstDay();

    // A live request, new (resnapshot false) or grown since it was last seen
    // (resnapshot true, with the growth only), added to its day's source.
    void credit(const Req &request, double tokens, double spend, bool resnapshot);
    // Folds the live requests since the previous fold into the models of their days.
    void accrueModels(const TotalsSource &from);
    std::optional<Instant> lastModelFold() const { return m_lastModelFold; }

    // The chart of a range, computed again only after a change of the days or of the UTC day.
    Chart chart(Span span);
    QList<ModelTotal> topModels(Span span, int limit = 5);
    QList<SourceLine> sourceLines(Span span);
    // What topModels or sourceLines cover where less than the range's figures; empty otherwise.
    QString breakdownScope(Span span, Breakdown::Kind kind);
    // Over every day record.
    double totalTokens() const;
    double totalSpend() const;
    static QString labelDay(Instant t) { return RangeViews::labelDay(t); }

    QString csvDocument(CsvExport::Form form = CsvExport::Form::annotated) const;

signals:
    // The message to show the user changed (a failed read, fetch or save), or was cleared.
    void lastErrorChanged(const std::optional<QString> &lastError);

private:
    void startLoad();
    HttpSession &session();
    void onRangeRead(const ActivityReader::Outcome &outcome, Instant startedAt);
    ActivityReader::Request activityRequest(const QString &startDay, const QString &endDay) const;
    void takeLoadedFullRead(std::optional<Instant> loaded);
    void backfillGaps();
    void fetchDay(const QString &day, bool verification);
    void saveSoon();
    void changed();
    void setLastError(const std::optional<QString> &error);
    void onWritten(qint64 revision, const std::optional<QString> &error);

    Config &m_config;
    const Clock &m_clock;
    Scheduler &m_scheduler;
    const bool m_onceMode;
    const QString m_fileURL;

    DayMap m_days;
    std::optional<Instant> m_lastFetched;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastReadError;
    std::optional<Coverage::ReadCredits> m_readCredits;
    bool m_damageUncopied = false; // the damaged file's copy is still to be made
    qint64 m_daysRevision = 0;
    qint64 m_lastSavedRevision = -1;
    bool m_mergeDone = false;
    bool m_saveTimerPending = false;
    // The watermarks the previous run left in the file, by day key.
    QHash<QString, Instant> m_loadedWatermarks;
    std::optional<Instant> m_lastModelFold;

    bool m_busy = false;
    std::optional<Instant> m_lastFullRead;
    std::optional<Instant> m_savedFullRead; // the one the state file holds
    // The full read handed to the writer with the snapshot of that revision.
    std::optional<std::pair<qint64, Instant>> m_fullReadInFlight;
    // Proxies (by base URL) without the aggregated daily activity, for the life of the process.
    std::shared_ptr<QSet<QString>> m_pagedOnly = std::make_shared<QSet<QString>>();
    QList<Instant> m_verifyCursor;
    QHash<QString, DayFigures> m_lowerReports;
    // URL and body of every page of the last range read: an identical read changes nothing.
    QList<std::pair<QString, QByteArray>> m_lastHistoryBody;
    struct FirstDayCache
    {
        qint64 rev = 0;
        std::optional<Instant> day;
    };
    std::optional<FirstDayCache> m_firstDayCache;
    HttpSession *m_session = nullptr; // made on the first read
    struct CachedChart
    {
        qint64 rev = 0;
        qint64 day = 0;
        Chart chart;
    };
    QMap<Span, CachedChart> m_chartCache;

    HistoryWriter *m_writer;
    std::unique_ptr<QThread> m_loadThread;
    std::shared_ptr<std::atomic<bool>> m_cancelLoad = std::make_shared<std::atomic<bool>>(false);
};
