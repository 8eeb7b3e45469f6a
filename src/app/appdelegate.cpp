// SPDX-License-Identifier: MIT
#include "app/appdelegate.h"

#include "alerts/budgetnotifier.h"
#include "alerts/spikenotifier.h"
#include "app/instanceguard.h"
#include "app/proxybillsnothing.h"
#include "app/proxystatus.h"
#include "core/config.h"
#include "core/trace.h"
#include "dashboard/dashboardmetrics.h"
#include "dashboard/dashboardserver.h"
#include "dashboard/dashboardstats.h"
#include "history/coverage.h"
#include "history/csvexport.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "live/pollrules.h"
#include "platform/clock.h"
#include "platform/freememory.h"
#include "platform/processfigures.h"
#include "platform/statusitem.h"
#include "platform/wakesource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The menu's summary shows a day, a week, a month or a year; anything else
// stored (or nothing) starts at the week.
Span initialSummarySpan(const Config &config)
{
    const std::optional<Span> stored = spanFromRawValue(config.historyRange().value_or(QString()));
    if (stored == Span::day || stored == Span::week || stored == Span::month || stored == Span::year)
        return *stored;
    return Span::week;
}

QList<RangeLine> rangeLines(const QList<SourceLine> &lines)
{
    QList<RangeLine> result;
    for (const SourceLine &line : lines)
        result.append({line.name, line.tokens, line.spend});
    return result;
}

QList<RangeLine> rangeLines(const QList<ModelTotal> &models)
{
    QList<RangeLine> result;
    for (const ModelTotal &model : models)
        result.append({model.name, model.tokens, model.spend});
    return result;
}

} // namespace

AppDelegate::AppDelegate(AppServices services, HistoryStore &history, AppMode mode, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_history(history), m_mode(mode),
      m_litellm(std::make_unique<LiteLLMSource>(m_services.config, m_services.clock)),
      m_notifications(std::make_unique<SpikeNotifier>(m_services.notificationCenter, m_services.config,
                                                      m_services.clock, mode.once, m_services.systemLog)),
      m_budgetNotifications(std::make_unique<BudgetNotifier>(
          m_services.notificationCenter, m_services.config, m_services.clock, mode.once,
          [this] { return m_notifications->authorized(); }, m_services.systemLog)),
      m_feeds(history, [this] { return proxyBillsNothing(); }), m_started(m_services.clock.now()),
      m_summarySpan(initialSummarySpan(m_services.config)), m_lastClickPoll(PollRules::distantPast)
{
    m_pollTimer.setInterval(int(Config::pollInterval * 1000));
    m_historyTimer.setInterval(60'000);
    m_displayTimer.setInterval(1000);
    m_displayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, m_litellm.get(), &LiteLLMSource::poll);
    connect(&m_historyTimer, &QTimer::timeout, this, &AppDelegate::historyTick);
    connect(&m_displayTimer, &QTimer::timeout, this, &AppDelegate::displayTick);
    connect(m_notifications.get(), &SpikeNotifier::openMenuRequested, this,
            &AppDelegate::showMenuFromNotification);
    connect(m_budgetNotifications.get(), &BudgetNotifier::openMenuRequested, this,
            &AppDelegate::showMenuFromNotification);
    connect(m_litellm.get(), &LiteLLMSource::wallClockStepped, this, &AppDelegate::wallClockStepped);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    traceMark("applicationDidFinishLaunching begin");
    if (!m_mode.once && !runInstanceGuard())
        return;

    QPointer<HistoryStore> history(&m_history);
    m_litellm->setOnCredit([history](const Req &request, double tokens, double spend, bool resnapshot) {
        if (history)
            history->credit(request, tokens, spend, resnapshot);
    });
    m_notifications->setup();
    m_budgetNotifications->setup();
    traceMark("status item + menu ready; firing first poll");
    poll();

    m_pollTimer.start();
    m_historyTimer.start();
    m_displayTimer.start();
    // The display timer's first tick comes at once, not a second from now.
    QTimer::singleShot(0, this, &AppDelegate::displayTick);
    if (m_services.wakeSource)
        m_wakeConnection =
            connect(m_services.wakeSource, &WakeSource::didWake, this, &AppDelegate::handleWake);
    if (!m_mode.once && !m_mode.exportCsv)
        dashboard().start(m_services.dashboardReady);
    traceMark("timers armed; first refresh");
    refresh(std::nullopt, m_services.clock.uptime(), false);
}

bool AppDelegate::runInstanceGuard()
{
    const auto result = ::runInstanceGuard(
        m_services.config.pidFilePath(), m_services.processId,
        [self = m_services.processId](qint64 pid) { return isOtherRunningCopy(pid, self); });
    if (result == InstanceGuardResult::proceed)
        return true;
    if (m_services.alreadyRunning)
        m_services.alreadyRunning();
    return false;
}

void AppDelegate::applicationWillTerminate()
{
    dashboard().stop();
    if (m_wakeConnection)
        disconnect(m_wakeConnection);
    m_history.save(true);
    if (m_history.hasUnsavedChanges())
        traceMark(QString(QStringLiteral("history not saved at quit: ") +
                          m_history.lastError().value_or(QStringLiteral("not loaded yet"))));
    else
        traceMark("history saved at quit");
}

void AppDelegate::handleWake()
{
    m_wokeAt = m_services.clock.now();
    m_headlineEMA = 0;
    m_lastRateTick.reset();
    m_bar.reset();
    m_litellm->forcePoll();
    refresh(std::nullopt, m_services.clock.uptime(), false);
}

void AppDelegate::poll()
{
    m_litellm->poll();
    m_history.fetchIfNeeded();
}

void AppDelegate::historyTick()
{
    m_history.fetchIfNeeded();
    m_history.accrueModels(*m_litellm);
    returnFreeMemory();
}

// The start, the wake and the last click keep their distance from now: the
// warm-ups and the click's wait run on as if the clock had not moved.
void AppDelegate::wallClockStepped(double seconds)
{
    m_started += seconds;
    if (m_wokeAt)
        *m_wokeAt += seconds;
    if (m_lastClickPoll != PollRules::distantPast)
        m_lastClickPoll += seconds;
    m_notifications->wallClockStepped(seconds);
}

void AppDelegate::displayTick()
{
    refresh(std::nullopt, m_services.clock.uptime(), false);
}

RateWindow AppDelegate::windowSpan(Instant now) const
{
    return ::windowSpan(*m_litellm, m_wokeAt, now);
}

LiveRates AppDelegate::liveRates(const RateWindow &window) const
{
    return ::liveRates(*m_litellm, window);
}

LiveRates AppDelegate::refresh(std::optional<RateWindow> givenWindow, double uptime, bool openingMenu)
{
    const RateWindow window = givenWindow.value_or(windowSpan(m_services.clock.now()));
    const LiveRates rates = liveRates(window);
    const double span = window.span;
    const Totals &all = rates.totals.all;
    const Totals &five = rates.five;

    if (m_litellm->lastSuccess())
        m_notifications->requestIfNeeded();
    m_notifications->refreshAuthorizationIfDenied(window.now);

    const double output = all.completion / span;
    const double dt = std::max(0.0, uptime - m_lastRateTick.value_or(uptime));
    m_lastRateTick = uptime;
    m_headlineEMA = nextHeadline(m_headlineEMA, output, dt, window.hasRecentLogs);
    // The title rounds its figure; a trace keeps it whole, for measuring it against the truth.
    if (Trace::enabled() && !openingMenu)
        traceMark(QStringLiteral("rate tick: headline %1 output %2 tok/s")
                      .arg(m_headlineEMA, 0, 'f', 1)
                      .arg(output, 0, 'f', 1));
    const double fiveOutput = five.completion / 300;
    const auto lastSuccess = m_litellm->lastSuccess();
    const bool stale = !lastSuccess || window.now - *lastSuccess > 10;

    BarState candidate;
    bool waking = false;
    if (window.warmingUp) {
        candidate = BarState::waiting;
        waking = true;
    } else if (stale) {
        candidate = m_headlineEMA >= Config::streamBarFloor && window.hasRecentLogs ? BarState::streaming
                                                                                    : BarState::offline;
    } else if (!window.hasRecentLogs) {
        candidate = BarState::waiting;
    } else if (m_headlineEMA >= Config::streamBarFloor) {
        candidate = BarState::streaming;
    } else {
        candidate = fiveOutput >= Config::streamBarFloor ? BarState::average : BarState::idle;
    }
    m_bar.debounce(candidate, uptime);

    if (!openingMenu) {
        SpikeInputs spike;
        spike.burn = all.fresh / span;
        spike.fiveBurn = five.fresh / 300;
        spike.perHour = all.spend / span * 3600;
        spike.warmup = window.now - m_started < Config::notifWarmup ||
                       (m_wokeAt && window.now - *m_wokeAt < Config::notifWarmup);
        spike.offline = stale || !window.hasRecentLogs;
        m_notifications->spikeTick(spike);
        // Before the history is merged today's record may lack what the file holds.
        if (m_history.mergeDone())
            m_budgetNotifications->budgetTick(budgetStatuses(rates), spike.offline);
    }

    const bool averaging = m_bar.barState == BarState::average;
    const double spendUsed = averaging ? five.spend : all.spend;
    TitleInputs title;
    title.state = m_bar.barState;
    title.waking = waking;
    title.stale = stale;
    title.headline = m_headlineEMA;
    title.fiveOutput = fiveOutput;
    title.hasRecentLogs = window.hasRecentLogs;
    title.span = span;
    title.logAge = window.logAge;
    title.graceLag = window.graceLag;
    title.showMoney = moneyShown(window.hasRecentLogs, proxyBillsNothing(), m_bar.barState, spendUsed);
    title.perHour = (averaging ? five.spend / 300 : all.spend / span) * 3600;
    title.uncached = all.fresh / span;
    // Both read the settings and the key file: asked only while a poll
    // failed, never on the tick of a proxy that answers.
    const bool failing = m_litellm->lastError().has_value();
    title.problem = failing ? setupProblem() : std::nullopt;
    title.unconfigured = failing && !lastSuccess && m_services.config.unconfigured();
    m_lastTitleInputs = title;

    StatusItem &item = m_services.statusItem;
    if (item.hasButton()) {
        const StatusTitle rendered = statusTitle(title);
        const bool changed = m_lastStatusTitle != rendered.plain || m_lastTitleProblem != rendered.problem;
        if (changed) {
            m_lastStatusTitle = rendered.plain;
            m_lastTitleProblem = rendered.problem;
            item.setTitle(rendered);
        }
        const QString toolTip = statusToolTip(title);
        item.setToolTip(toolTip);
        item.setAccessibility(QStringLiteral("Velvora"), accessibilityValue(title));
        if (changed && m_titleObserver)
            m_titleObserver({rendered, toolTip, title, all.completion / span, all.tokens / span,
                             window.hasRecentLogs ? rates.perHour() : 0});
    }

    if (m_menuOpen && !openingMenu && m_updateLiveMenuItems && !(m_menuHovering && m_menuHovering()))
        m_updateLiveMenuItems(rates);
    return rates;
}

QString AppDelegate::proxyStatus(const RateWindow &window) const
{
    ProxyHealth health;
    health.now = window.now;
    health.warmingUp = window.warmingUp;
    health.lastSuccess = m_litellm->lastSuccess();
    health.lastError = m_litellm->lastError();
    health.reconnecting = m_litellm->reconnecting();
    health.recoverStreak = m_litellm->recoverStreak();
    health.secondsToNextAttempt = m_litellm->secondsToNextAttempt(window.now);
    health.recoveredAt = m_litellm->recoveredAt();
    health.baseURL = m_services.config.baseURL().value_or(QString());
    health.baseURLError = m_services.config.baseURLError();
    return ::proxyStatus(health);
}

std::optional<QString> AppDelegate::setupProblem() const
{
    if (auto error = m_services.config.baseURLError())
        return error;
    return m_litellm->lastError();
}

QString AppDelegate::currentRateRow() const
{
    return ::currentRateRow(m_lastTitleInputs);
}

bool AppDelegate::proxyBillsNothing() const
{
    return ::proxyBillsNothing(m_history.days(), m_history.lastFetched(), m_history.lastError().has_value(),
                               m_services.clock.now());
}

std::optional<QString> AppDelegate::coverageNote() const
{
    return Coverage::note(m_history.days(), m_history.readCredits(), m_history.lastFetched(),
                          m_history.lastError().has_value(), m_services.clock.now());
}

QList<BudgetStatus> AppDelegate::budgetStatuses(const LiveRates &rates) const
{
    const Config &config = m_services.config;
    const std::optional<double> daily = config.dailyBudget();
    const std::optional<double> monthly = config.monthlyBudget();
    if (!daily && !monthly)
        return {};
    // The burn the dashboard shows: none without recent logs.
    const double perHour = rates.window.hasRecentLogs ? rates.perHour() : 0;
    const BudgetProjection projection =
        projectBudget(budgetInputs(m_history.days(), rates.window.now, perHour));
    return ::budgetStatuses(projection, daily, monthly);
}

void AppDelegate::setSummarySpan(Span span)
{
    m_summarySpan = span;
    m_services.config.setHistoryRange(spanRawValue(span));
}

ClickPoll AppDelegate::statusClicked()
{
    const Instant now = m_services.clock.now();
    const ClickPoll outcome =
        statusClickPoll(m_litellm->lastSuccess(), windowSpan(now).logAge, now, m_lastClickPoll);
    if (outcome == ClickPoll::forced) {
        m_lastClickPoll = now;
        m_litellm->forcePoll();
    }
    return outcome;
}

void AppDelegate::forcePoll()
{
    m_litellm->forcePoll();
}

void AppDelegate::refreshNow()
{
    m_litellm->forcePoll();
    m_history.fetch();
    refresh(std::nullopt, m_services.clock.uptime(), false);
}

QString AppDelegate::summaryText() const
{
    return liveRates(windowSpan(m_services.clock.now())).summary();
}

std::optional<QString> AppDelegate::exportCSV(const QString &path) const
{
    return CsvExport::writeDocument(m_history.csvDocument(), path);
}

QString AppDelegate::historyFilePath() const
{
    return m_history.fileURL();
}

std::optional<QString> AppDelegate::baseURLError() const
{
    return m_services.config.baseURLError();
}

std::optional<QString> AppDelegate::deepIssue() const
{
    return m_litellm->deepIssue();
}

std::optional<QUrl> AppDelegate::dashboardURL()
{
    return dashboard().url();
}

std::optional<QUrl> AppDelegate::dashboardLaunchURL()
{
    return dashboard().launchUrl();
}

void AppDelegate::startDashboard(std::function<void(const QUrl &)> ready)
{
    dashboard().start(std::move(ready));
}

void AppDelegate::showMenuFromNotification()
{
    m_services.statusItem.performClick();
}

void AppDelegate::setLiveMenuUpdater(std::function<bool()> isHovering,
                                     std::function<void(const LiveRates &)> update)
{
    m_menuHovering = std::move(isHovering);
    m_updateLiveMenuItems = std::move(update);
}

DashboardServer &AppDelegate::dashboard()
{
    if (!m_dashboard) {
        QPointer<AppDelegate> self(this);
        DashboardServer::Options options;
        options.tokenFile = m_services.config.dashboardTokenPath();
        options.metricsProvider = [self]() -> QByteArray {
            return self ? self->dashboardMetricsText() : QByteArray();
        };
        m_dashboard = std::make_unique<DashboardServer>(
            [self]() -> QByteArray { return self ? self->dashboardStatsJSON() : QByteArrayLiteral("{}"); },
            std::move(options));
    }
    return *m_dashboard;
}

QByteArray AppDelegate::dashboardStatsJSON()
{
    const RateWindow window = windowSpan(m_services.clock.now());
    const LiveRates rates = liveRates(window);
    QList<DashboardRange> ranges;
    for (const Span span : {Span::day, Span::week, Span::month, Span::year})
        ranges.append(
            {spanRawValue(span),
             dashboardRangeStats(m_history.days(), spanDays(span), window.now,
                                 rangeLines(m_history.sourceLines(span)),
                                 rangeLines(m_history.topModels(span, std::numeric_limits<int>::max())),
                                 m_history.breakdownScope(span, Breakdown::Kind::sources),
                                 m_history.breakdownScope(span, Breakdown::Kind::models))});
    return ::dashboardStatsJSON(rates, m_litellm->lastSuccess(), proxyStatus(window), ranges,
                                budgetStatuses(rates), coverageNote());
}

QByteArray AppDelegate::dashboardMetricsText()
{
    const RateWindow window = windowSpan(m_services.clock.now());
    MetricsInputs inputs;
    inputs.live = liveRates(window);
    inputs.lastSuccess = m_litellm->lastSuccess();
    inputs.polls = m_litellm->pollCount();
    inputs.pollFailures = m_litellm->pollFailureCount();
    const DayMap &days = m_history.days();
    if (const auto today = days.constFind(DayKey::dayKey(window.now)); today != days.cend()) {
        inputs.todayTokens = today->tokens;
        inputs.todaySpend = today->spend;
        inputs.todayRequests = today->requests;
    }
    // The "1 Day" range's lines, exactly as the statistics document lists them.
    inputs.todaySources = rangeLines(m_history.sourceLines(Span::day));
    inputs.todayModels = rangeLines(m_history.topModels(Span::day, std::numeric_limits<int>::max()));
    inputs.process = readProcessFigures();
    return ::dashboardMetricsText(inputs);
}
