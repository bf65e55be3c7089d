#pragma once
// Small helpers the Lists tests share: the active language for a scope, a
// list's column as stored, and a list loaded into the page.
#include "contacts/ListsPage.h"
#include "store/Contacts.h"
#include "store/Lang.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <gtest/gtest.h>

namespace qvnt::test {

struct LanguageGuard {
    explicit LanguageGuard(int lang) : Saved(CurrentUiLanguage()) { ActivateUiLanguage(lang); }
    ~LanguageGuard() { ActivateUiLanguage(Saved); }
    int Saved;
};

// What a rich text reads, its unbreakable blanks and hyphens as plain ones.
inline QString ReadHtml(const QString &html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().replace(QChar(0x00A0), u' ').replace(QChar(0x2011), u'-');
}
inline QString ReadLabel(const QLabel *label) { return ReadHtml(label->text()); }

// Writes `bytes` to `name` in `dir`; returns the file's path.
inline QString WriteTestFile(const QTemporaryDir &dir, const char *name, const QByteArray &bytes) {
    const QString file = dir.filePath(QLatin1String(name));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return file;
}

// Every row's value at `column`, in id order.
inline QStringList StoredColumn(const QString &listId, int column) {
    TContact_List contacts;
    GetContacts(listId, contacts);
    QStringList out;
    for (const TContact &c : contacts) out << c.ContactDataSL.value(column);
    return out;
}

// Selects the list (or segment) and waits for its background load.
inline void SelectAndWait(TListsPage &page, const QString &id, int segment = 0) {
    bool loaded = false;
    auto c = QObject::connect(&page, &TListsPage::ContactsLoaded, [&] { loaded = true; });
    page.SelectListNode(id, segment);
    for (int i = 0; i < 500 && !loaded; ++i) QTest::qWait(10);
    QObject::disconnect(c);
    ASSERT_TRUE(loaded);
}

} // namespace qvnt::test
