// SPDX-License-Identifier: MIT
#pragma once

#include "app/oncereport.h"

#include <QObject>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

class AppDelegate;

// Once mode: poll for fifteen seconds, print one diagnostic report, exit.
class OnceMode : public QObject
{
    Q_OBJECT

public:
    // exit ends the process with the given status once the output is flushed.
    OnceMode(AppDelegate &delegate, std::function<void(int status)> exit, FILE *out = stdout,
             FILE *err = stderr, QObject *parent = nullptr);

    // Before the event loop: stops at once with status 1 when the history
    // could not be read or the base URL cannot be used; otherwise polls now,
    // every second for fourteen more seconds, and reports after fifteen, or
    // as soon as a poll fails for want of a usable key. The report ends the
    // process with status 1 when the polls did not work.
    void setUp();
    // The report as it stands now; refreshes the title first.
    QStringList reportLines();
    QByteArray reportJson();
    // The report as one JSON document instead of text lines.
    void setJson(bool json) { m_json = json; }

private:
    // One line on standard error, "Velvora --once: " and why.
    void tellFailure(const QString &why);
    void pollStep();
    void reportIfSettingsAtFault();
    // Why the polls did not work, if they did not.
    std::optional<QString> failure() const;
    void report();
    OnceReportInputs reportInputs();

    AppDelegate &m_delegate;
    std::function<void(int)> m_exit;
    FILE *m_out;
    FILE *m_err;
    bool m_json = false;
    bool m_reported = false;
};
