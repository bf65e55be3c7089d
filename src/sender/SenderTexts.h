/*
 * Pairs each lookup key with its English wording as a compile-time constant, and turns such a pair
 * into a QString. A caller passes one constant to Tr, which hands key and English to the
 * two-argument Tr, and then fills in any %1 or %2 itself. The same constants are gathered in an
 * array for code that has to walk them all. Nothing here changes at run time.
 */
#pragma once
// Every text of the sender that a user can see, in one table: the tray, its
// menu, its questions and its balloons read their texts from here, and the
// translators' collection ("/collect-translations") writes the same table,
// so a new text cannot be shown without also reaching the translators.
#include "store/Lang.h"

namespace qvnt {

// Holds two bare pointers and owns nothing. The entries here point at string literals, which live
// as long as the program, so copying an entry is cheap and leaves no lifetime to manage.
struct TSenderText {
    const char *Key;
    const char *English;
};

inline constexpr TSenderText kSTitle{"Sender.STitle", "Quorvant sender"};
inline constexpr TSenderText kSIdle{"Sender.SIdle", "Idle"};
inline constexpr TSenderText kSSendingOne{"Sender.SSendingOne", "Sending 1 campaign"};
// One and many are separate texts because the number is only put in for %1: 3 gives "Sending 3
// campaigns", while 1 would give "Sending 1 campaigns".
inline constexpr TSenderText kSSendingMany{"Sender.SSendingMany", "Sending %1 campaigns"};
inline constexpr TSenderText kSHintIdle{"Sender.SHintIdle", "Quorvant sender: idle"};
inline constexpr TSenderText kSHintOne{"Sender.SHintOne", "Quorvant sender: sending 1 campaign"};
inline constexpr TSenderText kSHintMany{"Sender.SHintMany", "Quorvant sender: sending %1 campaigns"};
inline constexpr TSenderText kSOpen{"Sender.SOpen", "Open Quorvant"};
inline constexpr TSenderText kSQuit{"Sender.SQuit", "Stop the sender"};
inline constexpr TSenderText kSStopNow{"Sender.SStopNow",
                                       "Stop sending now?\n\nCampaigns being sent carry on from where they stopped "
                                       "the next time the sender starts - when you next send, or open Quorvant."};
inline constexpr TSenderText kSStillSending{
    "Sender.SStillSending", "\"%1\" was due to send, but it is still sending its last run, so this run was skipped."};
// Takes two values. Filled by chained arg() calls, a first value that itself contains "%2" would
// swallow the second; the two-argument arg() replaces both in one pass.
inline constexpr TSenderText kSWouldReject{"Sender.SWouldReject",
                                           "\"%1\" was not sent: receivers would reject mail from %2. Check domain, "
                                           "in Settings, shows what to fix."};
inline constexpr TSenderText kSMissedTitle{"Sender.SMissedTitle", "A scheduled send was missed"};
inline constexpr TSenderText kSMissedText{
    "Sender.SMissedText", "\"%1\" was due to go out %2, while this computer was off or no one was signed in."};
inline constexpr TSenderText kSMissedCount{"Sender.SMissedCount", "%1 runs were missed; it is sent once."};
inline constexpr TSenderText kSSendNow{"Sender.SSendNow", "Send it now?"};
inline constexpr TSenderText kSNotSentOnce{"Sender.SNotSentOnce", "If not, it is not sent."};
inline constexpr TSenderText kSNotSentRepeat{"Sender.SNotSentRepeat",
                                             "If not, this run is skipped and the schedule carries on."};

inline constexpr TSenderText kSResultUnknown{"Sender.SResultUnknown",
                                             "Result unknown: the sender stopped before the server answered."};
inline constexpr TSenderText kSNotAccepted{"Sender.SNotAccepted", "The server did not accept the message."};

inline constexpr TSenderText kSUntracked{"Sender.SUntracked", "This run goes out untracked: %1."};
// This and the next two are reasons to go in place of %1 in kSUntracked, so they start in lower
// case and have no full stop, which the outer sentence supplies.
inline constexpr TSenderText kSNoTrackService{"Sender.SNoTrackService",
                                              "no unsubscribe and tracking service is set (Settings, Sender details)"};
inline constexpr TSenderText kSTrackUnreachable{"Sender.STrackUnreachable",
                                                "the tracking service could not be reached (%1)"};
inline constexpr TSenderText kSTrackSecret{"Sender.STrackSecret",
                                           "the stored unsubscribe secret cannot be read (is the keyring locked?)"};

// The list is kept by hand and its size follows from it: a new constant compiles without being
// listed, but a walk over the array reaches it only once it is added here.
inline constexpr TSenderText kSenderTexts[] = {
    kSTitle,       kSIdle,        kSSendingOne,  kSSendingMany, kSHintIdle,   kSHintOne,
    kSHintMany,    kSOpen,        kSQuit,        kSStopNow,     kSStillSending, kSWouldReject,
    kSMissedTitle, kSMissedText,  kSMissedCount, kSSendNow,     kSNotSentOnce, kSNotSentRepeat,
    kSResultUnknown, kSNotAccepted, kSUntracked, kSNoTrackService, kSTrackUnreachable, kSTrackSecret,
};

// Differs from the Tr it calls by its argument count, so it does not call itself.
inline QString Tr(const TSenderText &text) { return Tr(text.Key, text.English); }

} // namespace qvnt
