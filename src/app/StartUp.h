#pragma once
// qvnt's start-up: its switches, the wait for a predecessor after a
// restore, and the translators' collection.
#include "ui/FormTexts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QThreadPool;

namespace qvnt {

struct TStartSwitches {
    // "/after-restore <pid>" as the first argument: wait for that process
    // (pid 0 when it is not a number: no wait) and retry the instance lock.
    bool AfterRestore = false;
    qint64 RestoredPid = 0;
    // "/collect-translations <folder>" or "-collect-translations <folder>"
    // anywhere but last: write the translators' files and end.
    bool Collect = false;
    QString CollectFolder;
};
// `args` as QCoreApplication::arguments() gives them (program first).
// Switch words are compared without regard to case; anything else is ignored.
TStartSwitches ParseStartSwitches(const QStringList &args);

// Waits up to `timeoutMs` for process `pid` to end; returns at once when
// it cannot be watched (ended already, or no such process). True when it
// is gone.
bool WaitForProcessEnd(qint64 pid, int timeoutMs);

// What qvnt does once its window has closed: `release` gives up the
// instance lock first, so a new start need not wait for this one; work not
// yet begun in `pool` is dropped, and what runs (its cancel flags set as the
// window closed) gets `timeoutMs` to end. False when it was still running
// then: the caller ends the process without it.
bool FinishBackgroundWork(QThreadPool &pool, int timeoutMs, const std::function<void()> &release);

// The forms whose texts the translators get, in their fixed order, each
// with the tables that make its file (empty for a form not built yet).
struct TTranslatedForm {
    QString FormClass;
    QList<const TFormTextTable *> Tables;
};
QList<TTranslatedForm> TranslatedForms();
// Writes "<Class>.sil" for every form into `folder` (created with its
// parents). Throws EQvntError when the folder or a file cannot be written.
void CollectTranslations(const QString &folder);

} // namespace qvnt
