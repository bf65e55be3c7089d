#pragma once
// The scheduled-send entry as a systemd user timer: a service that starts
// qvnt_sender and a one-time timer at the next due time (local time,
// catching up after the machine was off). Waking the machine from suspend is
// not possible from a user manager, so a sleeping computer sends when it
// wakes.
#include "sender/Schedules.h"

#include <QStringList>
#include <functional>

namespace qvnt {

// The "TestScheduleTask" setting when not blank, else "Quorvant scheduled send".
QString ScheduleTaskName();
// The unit name for a task name: lower-case letters, digits and '-'; empty
// with a reason for a name holding "/" or "..", which must not reach a path.
QString ScheduleUnitName(const QString &taskName, QString *error = nullptr);
QString ScheduleServiceText(const QString &taskName, const QString &program);
QString ScheduleTimerText(const QString &taskName, const QString &unit, const QDateTime &due);

class TSystemdScheduleTask final : public IScheduleTask {
public:
    // Runs "systemctl --user <args>"; false with the reason.
    using TRunner = std::function<bool(const QStringList &args, QString &error)>;
    // Empty folder: $XDG_CONFIG_HOME/systemd/user; empty runner: systemctl;
    // empty program: qvnt_sender beside this program.
    explicit TSystemdScheduleTask(QString unitFolder = {}, TRunner runner = {}, QString program = {});
    QString Name() const override { return ScheduleTaskName(); }
    bool Set(const QDateTime &due, QString &error) override;
    QString UnitFolder() const { return FFolder; }

private:
    QString FFolder;
    TRunner FRunner;
    QString FProgram;
};

} // namespace qvnt
