// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A notification server of the test's own, as a desktop would run one.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QString appIcon;
        QVariantMap hints;
    };
    QList<Shown> shown;
    uint nextId = 41;

    // Where a server started by the bus writes what it was asked to show.
    QString logPath;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        shown << Shown{replacesId, summary, body, actions, appIcon, hints};
        if (!logPath.isEmpty()) {
            QFile log(logPath);
            if (log.open(QIODevice::Append))
                log.write(
                    (QStringList{appName, appIcon, hints.value(u"desktop-entry"_qs).toString(), summary}.join(
                         u'|') +
                     u'\n')
                        .toUtf8());
        }
        return replacesId != 0 ? replacesId : ++nextId;
    }
    QStringList GetCapabilities() { return {u"actions"_qs, u"body"_qs}; }
    void CloseNotification(uint) {}

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};
