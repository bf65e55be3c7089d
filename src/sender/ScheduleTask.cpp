/*
 * Turns the next due time into a pair of systemd user units, a service and a timer sharing one
 * base name, and has systemctl take them up. Set drives it: the task name becomes a file name,
 * both texts are built and written, and only then is systemd told to reload, enable and restart. A
 * null due time takes the opposite path and removes both files. While setting, a failing step ends
 * the call with its reason and the later steps do not run.
 */
#include "sender/ScheduleTask.h"

#include "platform/Folders.h"
#include "store/Schedule.h"
#include "store/Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace qvnt {

// The settings are read anew on each call, so a changed name counts from the next call on;
// UpdateScheduleTask then sees a different key and sets the entry again.
QString ScheduleTaskName() {
    TQVNTSettings s;
    s.LoadSettings();
    const QString name = s.TestScheduleTask.trimmed();
    return name.isEmpty() ? QStringLiteral("Quorvant scheduled send") : name;
}

QString ScheduleUnitName(const QString &taskName, QString *error) {
    // Leading backslashes are dropped, so "\Nightly Send" and "Nightly Send" both give
    // "nightly-send".
    QString name = taskName.trimmed();
    while (name.startsWith(QLatin1Char('\\'))) name.remove(0, 1);
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1String(".."))) {
        if (error) *error = QStringLiteral("the task name \"%1\" cannot name a unit file").arg(taskName);
        return QString();
    }
    QString out;
    // A run of other characters becomes a single '-': "A & B" gives "a-b". Only ASCII letters and
    // digits are kept, so an accented letter turns into '-' as well.
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += ch;
        else if (c >= 'A' && c <= 'Z') out += QChar(char16_t(c - 'A' + 'a'));
        else if (!out.endsWith(QLatin1Char('-'))) out += QLatin1Char('-');
    }
    while (out.endsWith(QLatin1Char('-'))) out.chop(1);
    while (out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
    // A name without one ASCII letter or digit, such as "***", has nothing left after the dashes
    // are trimmed.
    if (out.isEmpty()) {
        if (error) *error = QStringLiteral("the task name \"%1\" cannot name a unit file").arg(taskName);
        return QString();
    }
    return out;
}

namespace {

// One word of an ExecStart line: quoted, with systemd's specifiers and
// variables written literally.
QString ExecWord(const QString &path) {
    QString q = path;
    // Backslashes must be doubled first: the next replacement adds backslashes of its own, which
    // would otherwise be doubled too.
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    q.replace(QLatin1Char('"'), QLatin1String("\\\""));
    q.replace(QLatin1Char('%'), QLatin1String("%%"));
    q.replace(QLatin1Char('$'), QLatin1String("$$"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// A line break would end the Description line and make the rest of the name a line of its own in
// the unit. '%' is doubled because systemd expands specifiers there.
QString OneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('%'), QLatin1String("%%"));
    return text;
}

bool WriteFileAtomically(const QString &path, const QString &text, QString &error) {
    QSaveFile f(path);
    // QSaveFile replaces the target only in commit(), so a failed open or write leaves the
    // previous unit file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// Blocks the caller until systemctl ends: up to 5 seconds for the start and 20 for the run, after
// which it is killed.
bool RunSystemctl(const QStringList &args, QString &error) {
    QProcess p;
    p.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
    if (!p.waitForStarted(5000)) {
        error = QStringLiteral("systemctl could not be started: %1").arg(p.errorString());
        return false;
    }
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(1000);
        error = QStringLiteral("systemctl --user %1 did not finish").arg(args.join(QLatin1Char(' ')));
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QStringLiteral("systemctl --user %1: %2")
                    .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

} // namespace

QString ScheduleServiceText(const QString &taskName, const QString &program) {
    // Both values go into one arg() call, which does not scan inserted text again. Chained calls
    // could take a "%2" inside the task name for a placeholder.
    return QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\nType=exec\nExecStart=%2\n"
                          // qvnt started from the tray must outlive the sender's unit.
                          "KillMode=process\n")
        .arg(OneLine(taskName), ExecWord(program));
}

QString ScheduleTimerText(const QString &taskName, const QString &unit, const QDateTime &due) {
    // A full date and time without a zone matches a single moment, read by systemd as local time,
    // so `due` must be local too.
    return QStringLiteral("[Unit]\nDescription=%1\n\n[Timer]\nOnCalendar=%2\nAccuracySec=1s\nPersistent=true\n"
                          "Unit=%3.service\n\n[Install]\nWantedBy=timers.target\n")
        .arg(OneLine(taskName), due.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), unit);
}

TSystemdScheduleTask::TSystemdScheduleTask(QString unitFolder, TRunner runner, QString program)
    : FFolder(std::move(unitFolder)), FRunner(std::move(runner)), FProgram(std::move(program)) {
    if (FFolder.isEmpty())
        FFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
    if (!FRunner) FRunner = RunSystemctl;
    if (FProgram.isEmpty()) FProgram = ProgramFolder() + QStringLiteral("/qvnt_sender");
}

bool TSystemdScheduleTask::Set(const QDateTime &due, QString &error) {
    error.clear();
    const QString name = Name();
    const QString unit = ScheduleUnitName(name, &error);
    if (unit.isEmpty()) return false;
    const QString service = FFolder + QLatin1Char('/') + unit + QStringLiteral(".service");
    const QString timer = FFolder + QLatin1Char('/') + unit + QStringLiteral(".timer");
    const QString timerUnit = unit + QStringLiteral(".timer");
    if (!due.isValid()) {
        // With neither file there, the entry counts as removed and systemctl is not run.
        if (!QFile::exists(timer) && !QFile::exists(service)) return true;
        QString ignored; // not loaded is fine: the files go either way
        FRunner({QStringLiteral("disable"), QStringLiteral("--now"), timerUnit}, ignored);
        QFile::remove(timer);
        QFile::remove(service);
        return FRunner({QStringLiteral("daemon-reload")}, error);
    }
    if (!MakeFolder(FFolder, 0700)) {
        error = QStringLiteral("cannot create %1").arg(FFolder);
        return false;
    }
    // The service is written before the timer that names it, and both before the reload that makes
    // systemd read them.
    if (!WriteFileAtomically(service, ScheduleServiceText(name, FProgram), error) ||
        !WriteFileAtomically(timer, ScheduleTimerText(name, unit, due), error))
        return false;
    if (!FRunner({QStringLiteral("daemon-reload")}, error)) return false;
    // A running timer keeps its old time until restarted.
    return FRunner({QStringLiteral("enable"), timerUnit}, error) &&
           FRunner({QStringLiteral("restart"), timerUnit}, error);
}

} // namespace qvnt
