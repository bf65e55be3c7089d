/*
 * Does the part of the lists page that needs no window: it loads a list's contacts, judges their
 * addresses, filters and sorts them, and builds captions, CSV lines and the health line.
 * LoadContactPage() reads everything in one database turn, then ClassifyContacts() fills Status,
 * Search and InSegment, one entry per contact. Filtering, segment counts and the status column
 * depend on that call having been made. Row numbers are indices into the page throughout, so
 * sorting and filtering move indices and leave the contacts in load order. LoadListsSnapshot()
 * serves the list tree and recounts a list's health only when its stamp has changed.
 */
#include "contacts/ListsModel.h"

#include "deliverability/ReportCsv.h"
#include "platform/Ascii.h"
#include "store/DbTurn.h"
#include "store/KeySet.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/Suppression.h"
#include "store/SuppressionStore.h"

#include <QCollator>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <numeric>

namespace qvnt {

namespace {

// The item models name these keys as plain strings too, so a renamed key has to change in both
// places. The %1 and %2 marks are filled by arg() and must survive a change of wording. The status
// filter's captions are a single text with a line break between them, and their order is that of
// kFilterSets.
constexpr TFormText kTexts[] = {
    {"TfmMain.tabContactLists.Caption", "Contact lists"},
    {"TfmMain.tabSuppression.Caption", "Suppression"},
    {"TfmMain.btListNew.Caption", "New list..."},
    {"TfmMain.btListNew.Hint", "Create a list from a file, another list or columns of your own"},
    {"TfmMain.btListAddContacts.Caption", "Add contacts..."},
    {"TfmMain.btListAddContacts.Hint", "Add contacts to the selected list from a file or data source"},
    {"TfmMain.btListExport.Caption", "Export list..."},
    {"TfmMain.btListExport.Hint", "Save the selected list as a CSV file"},
    {"TfmMain.btListEmailCol.Caption", "Email column..."},
    {"TfmMain.btListEmailCol.Hint", "Choose which column of the selected list holds the email address"},
    {"TfmMain.btListDelete.Caption", "Delete list"},
    {"TfmMain.btListDelete.Hint", "Delete the selected list and its contacts"},
    {"TfmMain.btListDuplicates.Caption", "Check duplicates..."},
    {"TfmMain.btListDuplicates.Hint",
     "Find the rows of the selected list that share an address, and decide what happens to each"},
    {"TfmMain.btListMerge.Caption", "Merge lists..."},
    {"TfmMain.btListMerge.Hint", "Merge two or more lists into a new list or one of them"},
    {"TfmMain.btContactAdd.Caption", "Add contact..."},
    {"TfmMain.btContactAdd.Hint", "Add one contact to the selected list"},
    {"TfmMain.btContactEdit.Caption", "Edit contact..."},
    {"TfmMain.btContactEdit.Hint", "Change the selected contact"},
    {"TfmMain.btContactDelete.Caption", "Delete contact"},
    {"TfmMain.btContactDelete.Hint", "Delete the selected contacts from the list"},
    {"TfmMain.ImportfromCSVfile1.Caption", "Create new list"},
    {"TfmMain.AddContacts1.Caption", "Add contacts..."},
    {"TfmMain.Deletelist1.Caption", "Delete list"},
    {"TfmMain.Exportlisttodatafile1.Caption", "Export list..."},
    {"TfmMain.CheckDuplicates1.Caption", "Check duplicates..."},
    {"TfmMain.MergeLists1.Caption", "Merge lists..."},
    {"TfmMain.CheckAddresses1.Caption", "Check addresses..."},
    {"TfmMain.NewSegment1.Caption", "New segment..."},
    {"TfmMain.EditSegment1.Caption", "Edit segment..."},
    {"TfmMain.DeleteSegment1.Caption", "Delete segment"},
    {"TfmMain.Setemailcolumn1.Caption", "Set email column..."},
    {"TfmMain.AddContact1.Caption", "Add contact..."},
    {"TfmMain.Editcontact1.Caption", "Edit contact..."},
    {"TfmMain.Deletecontact1.Caption", "Delete contact"},
    {"TfmMain.miContactSelectAll.Caption", "Select all"},
    {"TfmMain.miContactSuppress.Caption", "Put on the suppression list..."},
    {"TfmMain.miContactSetColumn.Caption", "Set a column..."},
    {"TfmMain.miContactCopy.Caption", "Copy to list..."},
    {"TfmMain.miContactMove.Caption", "Move to list..."},
    {"TfmMain.miContactExport.Caption", "Export selected..."},
    {"TfmMain.edtContactSearch.TextHint", "Search contacts"},
    {"TfmMain.cmbContactStatus.Items",
     "All contacts\nCan be sent to\nNot sent to\nUnsubscribed\nComplained\nBounced\nSuppressed\nInvalid address\n"
     "No address\nDuplicate address\nDomain takes no mail\nThrowaway address\nPossible typo"},
    {"TfmMain.Column_vstContactList_0", "List"},
    {"TfmMain.Column_vstContactList_1", "Contacts"},
    {"TfmMain.Column_vstContactList_2", "Reachable"},
    {"TfmMain.Column_vstContactList_3", "Last sent"},
    {"TfmMain.Column_vstContact_0", "Status"},
    {"TfmMain.SContactCountOne", "%1 contact"},
    {"TfmMain.SContactCountMany", "%1 contacts"},
    {"TfmMain.SShownOf", "%1 of %2"},
    {"TfmMain.SQuotedName", "\"%1\""},
    {"TfmMain.SNameListAnd", " and "},
    {"TfmMain.SNever", "Never"},
    {"TfmMain.SHealthEntry", "%1: %2"},
    {"TfmMain.SHealthSendable", "Can be sent to"},
    {"TfmMain.SHealthLastSent", "Last sent"},
    {"TfmMain.SHealthCheck", "Check addresses"},
    {"TfmMain.SLoadingContacts", "Loading contacts for list: %1"},
    {"TfmMain.SDeleteList", "Delete the list \"%1\" and its %2?"},
    {"TfmMain.SDeleteListCampaign", "The campaign %1 sends to it, and will no longer send to it."},
    {"TfmMain.SDeleteListCampaigns", "The campaigns %1 send to it, and will no longer send to it."},
    {"TfmMain.SCannotUndo", "This cannot be undone."},
    {"TfmMain.SSelectListFirst", "Select a list first."},
    {"TfmMain.SAddContactCaption", "Add contact"},
    {"TfmMain.SNoAddressSave", "This contact has no email address, so no campaign can send to it. Save it anyway?"},
    {"TfmMain.SAlreadyInList", "%1 is already in this list. Add it again?"},
    {"TfmMain.SNotValidSave",
     "\"%1\" is not a valid email address, so no campaign can send to it. Save the contact anyway?"},
    {"TfmMain.SSelectToDelete", "Select the contacts to delete first."},
    {"TfmMain.SThisContact", "this contact"},
    {"TfmMain.SDeleteOne", "Delete %1 from the list?"},
    {"TfmMain.SDeleteMany", "Delete these %1 from the list?"},
    {"TfmMain.SDeleted", "Deleted %1"},
    {"TfmMain.SSelectContactsFirst", "Select the contacts first."},
    {"TfmMain.SNoValidToSuppress", "None of the selected contacts has a valid address to put on the suppression list."},
    {"TfmMain.SSuppressAsk",
     "Put %1 on the suppression list? No campaign will send to them again. You can take them off on the Suppression "
     "tab."},
    {"TfmMain.SFromList", "From the list \"%1\""},
    {"TfmMain.SSuppressedDone", "%1 put on the suppression list."},
    {"TfmMain.SSetColumnIntro", "Give one column the same value for the %1 selected."},
    {"TfmMain.SChanged", "%1 changed."},
    {"TfmMain.SNoOtherList", "There is no other list. Make one with New list... first."},
    {"TfmMain.SMoveCaption", "Move to list"},
    {"TfmMain.SMoveIntro", "Move the %1 selected to another list. They are deleted from this one."},
    {"TfmMain.SCopyCaption", "Copy to list"},
    {"TfmMain.SCopyIntro", "Copy the %1 selected to another list."},
    {"TfmMain.SCopyFailed", "The contacts could not be copied: %1"},
    {"TfmMain.SMoved", "%1 moved to \"%2\"."},
    {"TfmMain.SCopied", "%1 copied to \"%2\"."},
    {"TfmMain.SNotCopiedAgain", "%1 already in that list were not copied again."},
    {"TfmMain.SStayedHere", "%1 stayed here because their address is already in that list."},
    {"TfmMain.SExported", "Exported %1 to %2"},
    {"TfmMain.SExportTitle", "Export the contact list"},
    {"TfmMain.SSelectListToExport", "Select the list to export first."},
    {"TfmMain.SListSaveFailed", "The list could not be saved: %1"},
    {"TfmMain.SNoColumns", "This list has no columns."},
    {"TfmMain.SEmailColSet", "Email column set to: %1"},
    {"TfmMain.SImportNotReady", "Importing contacts is not available in this version yet."},
    {"TfmMain.SSortingContacts", "Sorting contacts..."},
    // Waits of the commands that read or write a whole list.
    {"TfmMain.SWaitLists", "Reading the lists..."},
    {"TfmMain.SWaitReadList", "Reading the list \"%1\"..."},
    {"TfmMain.SWaitExport", "Saving %1..."},
    {"TfmMain.SWaitCopy", "Copying %1 to \"%2\"..."},
    {"TfmMain.SWaitMove", "Moving %1 to \"%2\"..."},
    {"TfmMain.SWaitDuplicates", "Cleaning up the duplicates of \"%1\"..."},
    {"TfmMain.SWaitDeleteList", "Deleting the list \"%1\"..."},
    {"TfmMain.SNoDuplicates", "The list \"%1\" has no duplicate addresses."},
    {"TfmMain.SDuplicatesDone", "Duplicates cleaned up: %1 deleted, %2 filled in."},
    // Suppression tab.
    {"TfmMain.btSuppAdd.Caption", "Add..."},
    {"TfmMain.btSuppAdd.Hint", "Add addresses or whole domains that no campaign sends to"},
    {"TfmMain.btSuppRemove.Caption", "Remove"},
    {"TfmMain.btSuppRemove.Hint", "Take the selected addresses off the list, so campaigns send to them again"},
    {"TfmMain.btSuppImport.Caption", "Import..."},
    {"TfmMain.btSuppImport.Hint",
     "Add every address in a CSV or text file, such as an unsubscribe list from another tool"},
    {"TfmMain.btSuppExport.Caption", "Export..."},
    {"TfmMain.btSuppExport.Hint", "Save the whole list as a CSV file"},
    {"TfmMain.edSuppSearch.TextHint", "Search addresses"},
    {"TfmMain.Column_vstSuppression_0", "Address"},
    {"TfmMain.Column_vstSuppression_1", "Reason"},
    {"TfmMain.Column_vstSuppression_2", "Added"},
    {"TfmMain.Column_vstSuppression_3", "How"},
    {"TfmMain.Column_vstSuppression_4", "Detail"},
    {"TfmMain.SSuppShown", "%1 of %2 shown"},
    {"TfmMain.SSuppCount", "%1 on the list"},
    {"TfmMain.SSrcManual", "Typed in"},
    {"TfmMain.SSrcImport", "Imported"},
    {"TfmMain.SSrcSend", "Rejected during a send"},
    {"TfmMain.SSrcBounce", "Bounce message"},
    {"TfmMain.SSrcUnsubscribe", "Unsubscribed"},
    {"TfmMain.SSrcProvider", "Reported by the sending service"},
    {"TfmMain.SSrcFeedback", "Complaint report"},
    {"TfmMain.SSuppAddCaption", "Add to the suppression list"},
    {"TfmMain.SSuppImportTitle", "Import addresses to suppress"},
    {"TfmMain.SSuppImportFilter", "Text and CSV files (*.csv *.txt);;All files (*)"},
    {"TfmMain.SSuppNoneInFile", "No email addresses were found in %1."},
    {"TfmMain.SSuppImportCaption", "Import %1 addresses from %2"},
    {"TfmMain.SSuppExportTitle", "Export the suppression list"},
    {"TfmMain.SCsvFilter", "CSV files (*.csv)"},
    {"TfmMain.SSuppSaveFailed", "The list could not be saved: %1"},
    {"TfmMain.SSuppExportedOne", "Exported 1 address to %1."},
    {"TfmMain.SSuppExportedMany", "Exported %1 addresses to %2."},
    {"TfmMain.SSuppAddedAll", "%1 added to the suppression list."},
    {"TfmMain.SSuppAddedOneThere", "%1 added to the suppression list; 1 was already on it."},
    {"TfmMain.SSuppAddedManyThere", "%1 added to the suppression list; %2 were already on it."},
    {"TfmMain.SSuppRemoveOne", "Remove %1 from the suppression list? Campaigns will send to it again."},
    {"TfmMain.SSuppRemoveMany", "Remove %1 addresses from the suppression list? Campaigns will send to them again."},
    {"TfmMain.SSuppRemoveHead", "Remove from the suppression list?"},
    {"TfmMain.SSuppOptOutOne", "%1 %2."},
    {"TfmMain.SSuppOptOutMany", "%1 of these %2 addresses opted out - %3, for one, %4."},
    {"TfmMain.SSuppOptOutWarn",
     "Taking an opt-out off the list means your campaigns will email someone who asked not to be emailed. Only do "
     "it if they have asked to hear from you again. Your user name and the time are recorded."},
    {"TfmMain.SSuppRemoved", "%1 removed from the suppression list."},
    {"TfmMain.SWaitSuppAdd", "Adding %1 addresses to the suppression list..."},
    {"TfmMain.SWaitSuppRemove", "Taking %1 addresses off the suppression list..."},
    {"TfmMain.SSuppStopped", "Stopped. What was done until then stays done."},
    {"TfmMain.SWaitSuppList", "Reading the suppression list..."},
};

constexpr TFormTextTable kTable{"TfmMain", kTexts};

QString T(const char *key) { return kTable.Text(key); }

// Numbers and dates follow the user's regional settings (the system
// locale), as on every other page and in the reports.
QLocale DisplayLocale() { return QLocale(); }
// Names sort as the window's language orders its letters: a system set to
// "C" would put every capital before every small letter.
QLocale SortLocale() { return QLocale(QString::fromLatin1(UiLanguage(CurrentUiLanguage()).Code)); }

// The bit sets of the filters, in index order.
constexpr TStatusSet kFilterSets[kContactFilterCount] = {2047, 7, 2040, 128, 256, 512, 1024, 32, 16, 8, 64, 2, 4};

// By value: a joined row is lowered in its own buffer, not copied first.
QString LowerForSearch(QString text) { return std::move(text).toLower(); }

} // namespace

const TFormTextTable &ListsPageTexts() { return kTable; }

// The index is the position in the status filter box, and it is also what the health line uses as
// link target. Index 1 gives the bits 7 and index 2 gives 2040: they share no bit and together
// make 2047, the set at index 0, so "can be sent to" and "not sent to" divide the contacts without
// overlap. An index outside the table means no restriction.
TStatusSet ContactFilterSet(int index) {
    if (index < 0 || index >= kContactFilterCount) return kAllStatuses;
    return kFilterSets[index];
}

// Caption i belongs to ContactFilterSet(i), so a translation has to keep the thirteen lines and
// their order.
QStringList ContactFilterCaptions() { return T("TfmMain.cmbContactStatus.Items").split(QLatin1Char('\n')); }

QString FormatCount(long long count) {
    QLocale l = DisplayLocale();
    // A locale can carry the option to leave out group separators. Resetting the options brings
    // them back, so that 12345 reads 12,345 in an English locale.
    l.setNumberOptions(QLocale::DefaultNumberOptions);
    return l.toString(count);
}

QString ContactCountText(long long count) {
    // Both texts carry a %1, because arg() is applied to whichever one was chosen.
    return (IsSingularCount(count) ? T("TfmMain.SContactCountOne") : T("TfmMain.SContactCountMany"))
        .arg(FormatCount(count));
}

QString QuotedName(const QString &name) { return T("TfmMain.SQuotedName").arg(name); }

QString NameList(const QStringList &items) {
    // value(0) covers two cases: the name itself for a single item and an empty string for none.
    // Three items A, B and C come out as "A, B and C".
    if (items.size() <= 1) return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + T("TfmMain.SNameListAnd") + items.last();
}

QString QuotedNameList(const QStringList &names) {
    QStringList quoted;
    for (const QString &n : names) quoted << QuotedName(n);
    return NameList(quoted);
}

QString LastSentText(const QDateTime &when) {
    if (!when.isValid()) return T("TfmMain.SNever");
    // The order of day, month and year is fixed by the pattern; the locale supplies the short
    // month name.
    return DisplayLocale().toString(when.date(), QStringLiteral("d MMM yyyy"));
}

QString SafeFileBaseName(const QString &name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        // Path separators, the colon and control characters are replaced one for one, so "Q1/Q2:
        // new" becomes "Q1_Q2_ new".
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F)
            out += QLatin1Char('_');
        else
            out += c;
    }
    // Trimming comes before the test for a leading dot, because a blank in front would hide it: "
    // .x" ends as "_x". The loop stops once the first character is replaced, so "..a" becomes
    // "_.a".
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
    // Reached with an empty text when the name was empty or all blanks; replaced characters leave
    // underscores behind and so count as a name.
    return out.isEmpty() ? QStringLiteral("list") : out;
}

// ---- one list's rows ----

QString TContactPage::CellText(int row, int column) const {
    if (row < 0 || row >= Count()) return QString();
    // Column 0 is the status, as in the grid, which shifts the list's own columns by one. Status
    // is filled by ClassifyContacts().
    if (column == 0) return ContactStatusText(Status[size_t(row)]);
    const QStringList &v = Contacts[row].ContactDataSL;
    // A contact may hold fewer values than the list has columns. The missing ones read as empty.
    return column - 1 < v.size() ? v[column - 1] : QString();
}

QString TContactPage::EmailValue(int row) const {
    // A negative EmailCol means that no email column is known. Each row then has an empty address,
    // and ClassifyContacts() judges it as such.
    if (EmailCol < 0 || row < 0 || row >= Count()) return QString();
    const QStringList &v = Contacts[row].ContactDataSL;
    return EmailCol < v.size() ? v[EmailCol] : QString();
}

// The flags are stored as char, hence the char(1) to compare with. Without a segment each flag is
// 1, so the total equals the number of contacts.
int TContactPage::SegmentTotal() const { return int(std::count(InSegment.begin(), InSegment.end(), char(1))); }

// Counts the statuses already judged instead of judging again. Duplicates were found over the
// whole list, so a row can count as a duplicate here although its first occurrence lies outside
// the segment.
TListHealth TContactPage::SegmentHealth() const {
    TListHealth h;
    for (int i = 0; i < Count(); ++i) {
        if (!InSegment[size_t(i)]) continue;
        ++h.Total;
        // The status's numeric value is the position in ByStatus, so that array has to cover each
        // status there is.
        ++h.ByStatus[size_t(Status[size_t(i)])];
    }
    h.LastSent = LastSent;
    return h;
}

// Needs the page's Contacts and EmailCol to be set beforehand and replaces whatever an earlier
// call left in the three result vectors. `segment` may be null, in which case each row counts as
// belonging.
void ClassifyContacts(TContactPage &page, const TSuppressionSet *suppression, const TDomainMailCache *cache,
                      TSegmentMatcher *segment) {
    const int n = page.Count();
    // Sized before the loop, which writes by index. From here on entry i of each vector belongs to
    // contact i, and the filter and the grid depend on these lengths.
    page.Status.assign(size_t(n), TContactStatus::csNoAddress);
    page.Search.assign(size_t(n), QString());
    page.InSegment.assign(size_t(n), char(1));
    // Keys in a compact set: one hash node and string per row cost more
    // than judging the row.
    TKeySet seen;
    // Each row adds at most one key, so room for n keys spares the set from growing during the
    // loop.
    seen.Reserve(n);
    TAddressDoubts doubts;
    const QString lineBreak(QLatin1Char('\n'));
    for (int i = 0; i < n; ++i) {
        // One extraction per row: the key is the extracted address lower-cased
        // (what AddressKey gives), and the status is judged on the same text.
        const QString address = ExtractAddress(page.EmailValue(i));
        // Insert() returns false for a key that is already there, so the first row with an address
        // keeps its own status and later ones are duplicates: keys x, y, x give false, false,
        // true. The empty key is ruled out before Insert(), or contacts without an address would
        // count as duplicates of one another.
        const QString key = AsciiLower(address);
        // A cell too long for the set is no address anyone repeats.
        const bool duplicate = !key.isEmpty() && key.size() <= 0x7FFF && !seen.Insert(key);
        // Without a key there is no domain to look up, so the answer is "unknown" and the cache is
        // not asked.
        const TDomainMail dm = key.isEmpty() ? TDomainMail::dmUnknown : DomainMailOf(cache, key);
        page.Status[size_t(i)] = ContactStatusOfAddress(address, suppression, duplicate, dm, &doubts);
        // The cells are joined by a line break so that a search text on one line cannot match
        // across two of them: cells "Ann" and "Lee" are not found by "annlee".
        page.Search[size_t(i)] = LowerForSearch(std::as_const(page.Contacts)[i].ContactDataSL.join(lineBreak));
        // The matcher gets the same lowered key that served the duplicate test, next to the raw
        // cells.
        if (segment) page.InSegment[size_t(i)] = segment->Matches(page.Contacts[i].ContactDataSL, key) ? 1 : 0;
    }
}

// The result is never null. For an unknown list it carries the id, but no name, columns or
// contacts.
std::shared_ptr<TContactPage> LoadContactPage(const QString &listId, int segmentId) {
    auto page = std::make_shared<TContactPage>();
    page->ListID = listId;
    TDbTurn turn; // one turn for the whole load: the other program waits once, not per step
    TContactList list;
    if (!GetContactList(listId, list)) return page;
    page->ListName = list.ListName;
    page->Columns = list.ListColsSL;
    // The first column whose name equals the stored one wins, in upper or lower case. If no name
    // is stored or none fits, EmailCol keeps its initial value.
    for (int c = 0; c < page->Columns.size(); ++c)
        if (!list.EmailAddrCol.isEmpty() && page->Columns[c].compare(list.EmailAddrCol, Qt::CaseInsensitive) == 0) {
            page->EmailCol = c;
            break;
        }
    GetContacts(listId, page->Contacts);
    // Held here until the function returns, since ClassifyContacts() merely borrows the raw
    // pointer.
    const auto suppression = GetSuppressionSet();
    const TDomainMailCache cache = GetDomainMailCache(60);
    std::unique_ptr<TSegmentMatcher> matcher;
    if (segmentId > 0) {
        TSegment seg;
        // The segment has to exist and belong to this list. Otherwise SegmentID stays unset and
        // there is no matcher, so the page shows the whole list and not an empty one.
        if (GetSegment(segmentId, seg) && seg.ListID == listId) {
            page->SegmentID = segmentId;
            // The matcher receives a function for the engagement sets instead of the sets
            // themselves, so they are read when it asks for one.
            matcher = std::make_unique<TSegmentMatcher>(
                seg, page->Columns, [](const QString &key, int days) { return GetEngagementSet(key, days); });
        }
    }
    // The matcher ends with this function and leaves its verdict in InSegment. A changed segment
    // therefore needs a new load, not just a new filter.
    ClassifyContacts(*page, suppression.get(), &cache, matcher.get());
    page->LastSent = GetListLastSendTime(listId);
    return page;
}

// ---- filter, count, sort ----

TFilterResult FilterContactRows(const TContactPage &page, int filterIndex, const QString &search,
                                const std::vector<int> *order) {
    TFilterResult r;
    const TStatusSet set = ContactFilterSet(filterIndex);
    // Prepared the same way as the page's Search texts; without the lowering, a capital in the
    // search text could not match.
    const QString s = LowerForSearch(search.trimmed());
    r.Rows.reserve(size_t(page.Count()));
    const int n = order ? int(order->size()) : page.Count();
    for (int k = 0; k < n; ++k) {
        // With an order given, the result follows it: order {2, 0, 1} with rows 0 and 2 matching
        // yields {2, 0}. Without one the rows come in load order. An index outside the page is
        // skipped, so an order made for a longer page does not read past the end.
        const int i = order ? (*order)[size_t(k)] : k;
        if (i < 0 || i >= page.Count()) continue;
        if (!page.InSegment[size_t(i)]) continue;
        // Counted before the status and search tests, so Total is the size of the list or segment,
        // the second number in "12 of 340".
        ++r.Total;
        if (!StatusInSet(set, page.Status[size_t(i)])) continue;
        if (!s.isEmpty() && !page.Search[size_t(i)].contains(s)) continue;
        r.Rows.push_back(i);
    }
    return r;
}

// When nothing is filtered out the label is the plain count, even with a filter set. With 12 of
// 340 shown it reads "12 of 340 contacts".
QString ContactCountLabel(bool listShown, int shown, int total) {
    if (!listShown) return QString();
    if (shown == total) return ContactCountText(total);
    return T("TfmMain.SShownOf").arg(FormatCount(shown), ContactCountText(total));
}

void SortContactRows(const TContactPage &page, std::vector<int> &rows, int column, bool ascending,
                     const std::atomic_bool *cancel) {
    QCollator collator(SortLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as characters, so "10" sorts before "9".
    collator.setNumericMode(false);
    // Sort keys once per row: comparing keys is far cheaper than collating
    // the texts at every comparison of the sort.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(rows.size());
    // The sort moves positions into `rows`, not the rows themselves, because key k was made for
    // rows[k] and must stay attached to it.
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Looks at the flag at i = 0, 1024, 2048 and so on, to keep the check cheap. Leaving early
        // is harmless to the caller: `rows` is untouched until the final swap.
        if (cancel && (i & 1023) == 0 && cancel->load()) return;
        keys.push_back(collator.sortKey(page.CellText(rows[i], column)));
        order[i] = int(i);
    }
    // Ties go by row index, which is load (id) order, in both directions.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = keys[size_t(a)].compare(keys[size_t(b)]);
        // Descending turns the comparison round instead of reversing the finished result, which
        // would reverse ties too. Rows 5 and 3 with equal keys come out as 3, 5 in either
        // direction.
        if (c != 0) return ascending ? c < 0 : c > 0;
        return rows[size_t(a)] < rows[size_t(b)];
    });
    // std::sort() cannot be interrupted, so a cancel that came during it takes effect here and the
    // result is dropped.
    if (cancel && cancel->load()) return;
    std::vector<int> sorted(rows.size());
    // Turns positions back into page rows: rows {5, 3, 8} with order {2, 0, 1} become {8, 5, 3}.
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = rows[size_t(order[i])];
    rows.swap(sorted);
}

// Divides the chosen contacts into those that leave for the target list and those that stay
// because their address is already there. `targetKeys` must hold keys as AddressKey() makes them.
// Both output lists are appended to, not cleared. With keys x, y, x chosen and y in the target,
// the first contact leaves and the other two stay.
void SplitMoveIds(const TContactPage &page, const QList<int> &ids, const QSet<QString> &targetKeys,
                  QList<int> &leave, QList<int> &stay) {
    const QSet<int> want(ids.begin(), ids.end());
    QSet<QString> moved;
    // Goes through the page and not through `ids`, so among contacts sharing an address the
    // earliest in load order is the one that leaves, whatever the order of selection. An id that
    // is not on the page ends up in neither list.
    for (int i = 0; i < page.Count(); ++i) {
        const int id = page.Contacts[i].ContactID;
        if (!want.contains(id)) continue;
        const QString key = AddressKey(page.EmailValue(i));
        if (!key.isEmpty() && (targetKeys.contains(key) || moved.contains(key))) {
            stay << id;
            continue;
        }
        // Remembers what this move itself brings to the target, which `targetKeys` cannot know.
        // Contacts without an address are not compared at all, so they leave.
        if (!key.isEmpty()) moved.insert(key);
        leave << id;
    }
}

QStringList ContactsCsvLines(const QStringList &columns, const QList<const TContact *> &rows, QChar sep) {
    QStringList lines;
    lines.reserve(rows.size() + 1);
    // Contacts came from outside (imports, forms): a cell written as a
    // formula must not run when the file is opened in a spreadsheet.
    lines << CsvTextRow(columns, sep);
    QStringList fields;
    for (const TContact *c : rows) {
        fields.clear();
        // value(i) gives an empty text where a contact has too few values, so each line has as
        // many fields as the header. Values beyond the last column are left out.
        for (int i = 0; i < columns.size(); ++i) fields << c->ContactDataSL.value(i);
        lines << CsvTextRow(fields, sep);
    }
    return lines;
}

// ---- health ----

// An entry never breaks inside ("Zuletzt gesendet: Nie", "E-Mails" stay on
// one line): its blanks and hyphens are the kinds no line breaks at, since
// rich text labels leave "white-space" to blocks. The line wraps only
// between entries.
static QString Unbroken(const QString &text) {
    // Escaping runs first: it works on the raw text, and the entities it produces contain neither
    // blanks nor hyphens for the two replacements to alter.
    QString out = text.toHtmlEscaped();
    out.replace(u' ', QChar(0x00A0));
    out.replace(u'-', QChar(0x2011));
    return out;
}

// Each count becomes a link whose address is an index into the status filter, which
// HealthLinkTarget() reads back. The date shown is the argument, not the one inside `health`.
QString HealthLineHtml(const TListHealth &health, const QDateTime &lastSent) {
    QStringList entries;
    const auto link = [&](int target, const QString &caption, int count) {
        entries << QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(target)
                       .arg(Unbroken(T("TfmMain.SHealthEntry").arg(caption, FormatCount(count))));
    };
    // The sendable count is shown even at zero, whereas the entries from the table below appear
    // only when they have contacts.
    link(1, T("TfmMain.SHealthSendable"), health.Sendable());
    // The numbers are positions in kFilterSets and have to move with it. The sets at 11 and 12 are
    // the bits 2 and 4, which the set 7 behind link 1 contains too, so throwaway and typo contacts
    // are listed under that link as well as under their own.
    static const std::pair<TContactStatus, int> kOrder[] = {
        {TContactStatus::csUnsubscribed, 3}, {TContactStatus::csComplained, 4},   {TContactStatus::csBounced, 5},
        {TContactStatus::csSuppressed, 6},   {TContactStatus::csInvalid, 7},      {TContactStatus::csNoAddress, 8},
        {TContactStatus::csDuplicate, 9},    {TContactStatus::csNoMailServer, 10}, {TContactStatus::csDisposable, 11},
        {TContactStatus::csPossibleTypo, 12},
    };
    for (const auto &[status, target] : kOrder)
        if (health.Count(status) > 0) link(target, ContactStatusText(status), health.Count(status));
    entries << Unbroken(T("TfmMain.SHealthEntry").arg(T("TfmMain.SHealthLastSent"), LastSentText(lastSent)));
    entries << QStringLiteral("<a href=\"check\">%1</a>").arg(Unbroken(T("TfmMain.SHealthCheck")));
    // The ordinary blanks in the separator are what the line can wrap at, as Unbroken() has
    // removed them from the entries.
    return entries.join(QStringLiteral("&nbsp; · "));
}

// Gives -2 for the address check, a filter index for a count, and -1 for an address that is
// neither.
int HealthLinkTarget(const QString &href) {
    if (href == QLatin1String("check")) return -2;
    bool ok = false;
    const int n = href.toInt(&ok);
    // Only plain digits: "+3" or " 3" are not ours.
    if (!ok || href.isEmpty() || !std::all_of(href.begin(), href.end(), [](QChar c) { return c.isDigit(); }))
        return -1;
    // Digits alone are not enough: "99" lies past the filters and gives -1. A number too large for
    // an int has already failed in toInt().
    return n >= 0 && n < kContactFilterCount ? n : -1;
}

// Brings the caller's caches up to date in place, so they have to be kept between calls for the
// stamps to save work.
void RefreshListHealthCache(const TContactList_List &lists, TListHealthCaches &caches) {
    TDbTurn turn;
    // The argument is the same one given to GetDomainMailCache() below. Change both together, or
    // the stamp would vouch for data asked for on other terms.
    const QString global = GetListHealthGlobalStamp(60);
    std::unique_ptr<TSuppressionSet> suppression;
    TDomainMailCache domains;
    // A flag of its own, because the cache read may turn out empty and would then be read again
    // for each list. Like the suppression set, it is read at the first list that needs a recount,
    // and not at all if none does.
    bool domainsRead = false;
    QSet<QString> present;
    for (const TContactList &l : lists) {
        // Noted before anything can throw, so `present` names each list that exists and not just
        // those that were read.
        present.insert(l.ListID);
        try {
            // The list's own stamp joined with the one common to all lists: a change in either
            // makes the cached figures stale.
            const QString stamp = GetListHealthStamp(l.ListID) + QLatin1Char('|') + global;
            auto it = caches.find(l.ListID);
            if (it != caches.end() && it->Stamp == stamp) {
                // Read anew even though the stamp still holds, so a new send shows up without a
                // recount.
                it->Health.LastSent = GetListLastSendTime(l.ListID);
                continue;
            }
            if (!suppression) suppression = GetSuppressionSet();
            if (!domainsRead) {
                domains = GetDomainMailCache(60);
                domainsRead = true;
            }
            caches.insert(l.ListID, {stamp, GetListHealth(l.ListID, suppression.get(), &domains)});
        } catch (const std::exception &e) {
            // Old figures are not kept after a failure: the tree shows blanks for this list, the
            // loop goes on with the next one, and the missing entry makes the next call try again.
            caches.remove(l.ListID);
            Log(QStringLiteral("List health of %1 could not be read: %2").arg(l.ListID, QString::fromUtf8(e.what())));
        }
    }
    // Drops the entries of lists that are gone. erase() invalidates its iterator and returns the
    // next one, which is why the loop header has no increment.
    for (auto it = caches.begin(); it != caches.end();)
        it = present.contains(it.key()) ? std::next(it) : caches.erase(it);
}

TListsSnapshot LoadListsSnapshot(TListHealthCaches &caches) {
    TListsSnapshot s;
    // Covers the lists, their health and their segments in one go. RefreshListHealthCache() takes
    // a turn of its own inside this one, so turns have to be able to nest.
    TDbTurn turn;
    // An exception here passes to the caller, since without the lists there is nothing to show.
    // Further down, a failure costs just the list concerned.
    GetContactLists(s.Lists);
    RefreshListHealthCache(s.Lists, caches);
    for (const TContactList &l : s.Lists) {
        try {
            s.Segments.insert(l.ListID, GetListSegments(l.ListID));
        } catch (const std::exception &e) {
            // The list keeps an entry, though an empty one, and appears in the tree without
            // segments.
            s.Segments.insert(l.ListID, {});
            Log(QStringLiteral("Segments of %1 could not be read: %2").arg(l.ListID, QString::fromUtf8(e.what())));
        }
    }
    return s;
}

} // namespace qvnt
