// SPDX-License-Identifier: MIT
#pragma once

#include "app/appdelegate.h"
#include "app/widgets/statusmenu.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "platform/headless/headlessclipboard.h"
#include "platform/headless/headlessdialogs.h"
#include "platform/headless/headlessopener.h"
#include "platform/headless/headlessstatusitem.h"
#include "platform/headless/quietnotificationcenter.h"
#include "platform/linux/xdgautostartitem.h"
#include "support/manualclock.h"
#include "support/manualscheduler.h"
#include "support/simhome.h"

#include <QSignalSpy>
#include <QTest>

// A day of the history with its tokens, spend, requests and sources.
inline DayRec day(double tokens, double spend, double requests, const SourceMap &sources = {},
                  const QList<DayRec::ModelRec> &models = {})
{
    DayRec record(tokens, tokens / 4, spend, requests);
    if (!sources.isEmpty())
        record.bySource = sources;
    record.models = models;
    return record;
}

// The menu on a controller whose proxy logs only what the test adds, with
// time and delayed tasks that move only when the test says so, and desktop
// services that record what they were asked.
struct MenuFixture
{
    ManualClock clock;
    SimHome home{SimOptions{.requestsPerSecond = 0}, &clock};
    ManualScheduler scheduler{clock};
    HistoryStore history{home.config().historyFilePath(), home.config(), clock, scheduler, false};
    HeadlessStatusItem item;
    QuietNotificationCenter center;
    AppDelegate delegate{AppServices{home.config(), clock, item, center, nullptr, {}, {}, 1}, history,
                         AppMode{}};
    HeadlessClipboard clipboard;
    HeadlessOpener opener;
    HeadlessDialogs dialogs;
    XdgAutostartItem loginItem{home.environment(), QStringLiteral("/opt/velvora/bin/velvora")};
    int terminations = 0;
    int preferencesRuns = 0;
    StatusMenu menu{delegate, home.config(),
                    MenuServices{clipboard, opener, dialogs, loginItem, scheduler, [this] { ++terminations; },
                                 [this](const std::function<void()> &onApply) {
                                     ++preferencesRuns;
                                     onApply();
                                 }}};

    // The key of the day `daysAgo` before the clock's day.
    QString key(int daysAgo) const { return DayKey::dayKey(clock.now() - daysAgo * DayKey::secondsPerDay); }
    // The history as if its file held these days (the real load arrives later and is ignored).
    void loadDays(const DayMap &days) { history.applyLoaded(days, std::nullopt, false); }
    // One good fast poll, so the proxy counts as reachable now.
    void pollOnce()
    {
        QSignalSpy done(&delegate.litellm(), &LiteLLMSource::fastPollFinished);
        delegate.litellm().forcePoll();
        QVERIFY(done.wait(5000));
        QVERIFY(delegate.litellm().lastSuccess());
    }
};
