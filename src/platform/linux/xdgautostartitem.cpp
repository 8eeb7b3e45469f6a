// SPDX-License-Identifier: MIT
#include "platform/linux/xdgautostartitem.h"

#include "core/appid.h"
#include "core/boundedfile.h"
#include "platform/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A desktop entry is a few hundred bytes.
constexpr qint64 maxEntryBytes = 1'000'000;

// The base folder for the entry, taken from the environment passed in; the process's own home is
// used only when that environment has no HOME.
QString configHome(const QProcessEnvironment &environment)
{
    const QString xdg = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // A relative XDG path is invalid and must be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return environment.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.config");
}

// Whether the entry's [Desktop Entry] group says Hidden=true.
bool saysHidden(const QByteArray &contents)
{
    bool inMainGroup = false;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Each group header switches the flag, so a Hidden key in a group such as [Desktop
            // Action x] is ignored.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        // A line without "=" or with nothing before it is skipped. Spaces around the key and value
        // are allowed, so "Hidden = true" counts, but the match is case-sensitive.
        if (equals > 0 && line.left(equals).trimmed() == "Hidden" && line.mid(equals + 1).trimmed() == "true")
            return true;
    }
    return false;
}

} // namespace

// A bare path is taken as installed, so description leaves out the warning about the file moving.
XdgAutostartItem::XdgAutostartItem(const QProcessEnvironment &environment, QString executable)
    : XdgAutostartItem(environment, Launch{std::move(executable), true})
{}

XdgAutostartItem::XdgAutostartItem(const QProcessEnvironment &environment, Launch launch)
    : m_entryPath(configHome(environment) + QStringLiteral("/autostart/velvora.desktop")),
      m_executable(std::move(launch.program)), m_installed(launch.installed)
{}

XdgAutostartItem::Launch XdgAutostartItem::launchCommand(const QProcessEnvironment &environment,
                                                         const QString &runningBinary)
{
    // An AppImage runs from a mount that is gone after it ends.
    const QString appImage = environment.value(QStringLiteral("APPIMAGE"));
    // A stale or relative APPIMAGE value falls through to the PATH search.
    if (!appImage.isEmpty() && QDir::isAbsolutePath(appImage) && QFileInfo(appImage).isExecutable())
        return {appImage, true};
    const QStringList path = environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("velvora"), path);
    if (installed.isEmpty())
        return {runningBinary, false};
    return {installed, true};
}

QString XdgAutostartItem::description() const
{
    if (m_installed)
        return QStringLiteral("Starts %1 when you log in.").arg(m_executable);
    return QStringLiteral("Starts %1 when you log in. Velvora is not installed: the entry stops working if "
                          "that file moves.")
        .arg(m_executable);
}

bool XdgAutostartItem::isEnabled() const
{
    // Asked whenever the menu opens: a FIFO or a device in the entry's place is never waited on.
    const std::optional<QByteArray> contents = BoundedFile::contents(m_entryPath, maxEntryBytes);
    // Contents that could not be had count as switched off, the same as an entry marked hidden.
    return contents && !saysHidden(*contents);
}

std::optional<QString> XdgAutostartItem::execArgument(const QString &argument)
{
    // Entries are read line by line, so a line break would end the Exec value and turn the rest
    // into another line.
    if (argument.contains(u'\n') || argument.contains(u'\r'))
        return std::nullopt;
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (needsQuotes) {
        quoted.clear();
        for (const QChar c : argument) {
            // These four stay special inside double quotes, so each gets a backslash. The
            // replacement after the quoting doubles that backslash: "/opt/a $b" becomes "/opt/a
            // \\$b" in the file, with its quotes.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted = u'"' + quoted + u'"';
    }
    // The Exec value is itself an escaped string, and % starts a field code.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // Percent signs are doubled whether or not the argument was quoted: "/opt/50%" is written as
    // /opt/50%%.
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

QString XdgAutostartItem::entryText() const
{
    // Both values go into a single arg call, which does not rescan what it inserts. With chained
    // calls, a path holding "%2" would have the icon name put into it.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velvora\n"
                          "Comment=LiteLLM token and spend rates in the system tray\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(m_executable).value_or(QString()), QString::fromLatin1(velvoraAppId));
}

std::optional<QString> XdgAutostartItem::registerItem()
{
    // Checked before anything is created, so a path that cannot be written leaves neither folder
    // nor entry behind. It also means the empty fallback in entryText never reaches the disk from
    // here.
    if (!execArgument(m_executable))
        return QStringLiteral("The program's path cannot be written into an autostart entry: %1")
            .arg(m_executable);
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not create the folder %1.").arg(folder);
    // Replaces whatever entry was there, including one marked Hidden=true, so registering also
    // switches a hidden entry back on.
    return AtomicFile::write(m_entryPath, entryText().toUtf8(), 0644);
}

std::optional<QString> XdgAutostartItem::unregisterItem()
{
    QFile file(m_entryPath);
    // An entry that is already gone counts as success, so unregistering twice is no error.
    if (!file.exists() || file.remove())
        return std::nullopt;
    return file.errorString();
}
