#pragma once
// The Getting started guide without its windows: the five steps, the three
// stored values, whether each step is done (worked out from the data every
// time, never stored), the status lines of the guide's pages and the watch
// of a test send.
#include "deliverability/DomainAuth.h"

#include <QLocale>
#include <QString>
#include <functional>

namespace qvnt {

enum class TGuideStep { gsAccount, gsSender, gsDomain, gsList, gsTest };
inline constexpr TGuideStep kGuideSteps[] = {TGuideStep::gsAccount, TGuideStep::gsSender, TGuideStep::gsDomain,
                                             TGuideStep::gsList, TGuideStep::gsTest};
inline constexpr int kGuidePageCount = 6; // Welcome and one page per step

QString GuideStepCaption(TGuideStep step);
// The dialog page of a step: its ordinal + 1 (page 0 is Welcome).
int GuideStepPage(TGuideStep step);

// The stored integers; a missing value or one of another type reads as the default.
int ReadGuideInt(const QString &name, int fallback);
void WriteGuideInt(const QString &name, int value);
bool GuideShown();
void SetGuideShown();
// 0 automatic (shown while a step is open), 1 hidden, 2 always; any other
// stored value reads as 0.
int GuideCardMode();
void SetGuideCardMode(int mode);
int GuideTestJob();
void SetGuideTestJob(int jobId);

// What the steps are judged by, read at one moment.
struct TGuideFacts {
    QString AccountProblem;     // SendingAccountProblem
    QString DefaultAccountName; // empty without a default account
    QString FromEmail;
    QString CompanyAddress;
    QString CheckDomain; // empty without a From domain
    bool HaveDomainReport = false;
    TDomainReport DomainReport;
    int Lists = 0;
    qint64 Contacts = 0;
    bool TestDone = false;
};

bool GuideStepDone(const TGuideFacts &facts, TGuideStep step);
bool GuideAllDone(const TGuideFacts &facts);
// The page of the first step not done; 0 (Welcome) when all are.
int FirstOpenGuidePage(const TGuideFacts &facts);
// The Dashboard card: shown always in mode 2, in mode 0 while a step is open.
bool GuideCardVisible(int mode, bool allDone);

// The facts of now. `testKnownDone` short-cuts the test step (the window
// remembers it once it was seen done).
TGuideFacts ReadGuideFacts(bool testKnownDone);
// The test step from the send jobs: the guide's own test job is done, or
// any test send of a campaign is.
bool GuideTestSendDone();
// Lists and the contacts in them, as the Lists page counts them.
void ContactTotals(int &lists, qint64 &contacts);

// Status lines of the guide's pages.
QString GuideAccountStatus(const TGuideFacts &facts);
QString GuideSenderStatus(const TGuideFacts &facts);
// The same for what the Sender page's boxes hold before Next saves them.
QString GuideTypedSenderStatus(const QString &fromEmail, const QString &postalAddress);
// `startCheck` is set when no fresh report is there and one should be made.
QString GuideDomainStatus(const TGuideFacts &facts, bool &startCheck);
QString GuideListStatus(const TGuideFacts &facts, const QLocale &locale);

// The sender details page.
struct TGuideSenderTexts {
    QString FromName, FromEmail, Company, Address;
    bool operator==(const TGuideSenderTexts &) const = default;
};
// The one-click box starts ticked when the stored setting is on, or on a
// fresh installation (From, postal address and company all empty).
// Never ticked without a service to link to (`serviceSet`): the box is off
// and the page can be left as it came.
bool GuideInitialOneClick(const TGuideSenderTexts &stored, bool storedOneClick, bool serviceSet);
bool GuideSenderChanged(const TGuideSenderTexts &loaded, bool loadedOneClick, const TGuideSenderTexts &now,
                        bool oneClickNow);

// The address of "Send to", or empty when it is none ("@" missing or first).
QString GuideTestAddress(const QString &typed);

// One look at the test job.
enum class TGuideTestWatch { gwWaiting, gwGone, gwDone, gwFailed };
TGuideTestWatch GuideTestWatch(bool found, const QString &status);

// Whether the guide opens by itself at start for a user who cannot send
// yet (once: "GuideShown"). Off unless the program's own start turns it on,
// so windows made by tests and tools open no dialog of their own.
void SetGuideOpensAtStart(bool on);
bool GuideOpensAtStart();

// Starts qvnt_sender for the test send (false with the reason); tests and
// the screenshot tool replace it. Null restores the real start.
using TGuideSenderStart = std::function<bool(QString &error)>;
void SetGuideSenderStart(TGuideSenderStart start);
bool GuideStartSender(QString &error);

} // namespace qvnt
