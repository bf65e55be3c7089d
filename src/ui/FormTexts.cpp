/*
 * Puts a table's texts on the widgets of a form, and gathers the same tables for translators. For
 * each entry TextOf picks the stored text or the English; Apply then splits the key at its dots,
 * finds the component by object name and passes the text to the setter for its property. The
 * setters choose by the widget's type, and a type they do not know is passed over silently.
 * Widgets must exist and carry their object names before a table is applied, and where two tables
 * name the same target the later one wins.
 */
#include "ui/FormTexts.h"

#include "store/Lang.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBox>
#include <QTreeWidget>

namespace qvnt {

namespace {

QString TextOf(const TFormText &t) {
    // An empty stored text counts as none, so a translation cannot blank a caption.
    const QString stored = StoreText(QString::fromLatin1(t.Key));
    return stored.isEmpty() ? QString::fromUtf8(t.English) : stored;
}

QObject *FindComponent(QWidget *root, const QString &name) {
    if (root->objectName() == name) return root;
    return root->findChild<QObject *>(name);
}

// The tab widget or tool box `w` is a page of, with its index.
bool SetPageCaption(QWidget *w, const QString &text) {
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
    // grandparent.
    QWidget *stack = w->parentWidget();
    if (!stack) return false;
    if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget())) {
        const int i = tabs->indexOf(w);
        if (i >= 0) {
            tabs->setTabText(i, text);
            return true;
        }
    }
    // A tool box wraps each page in a scroll area, so it sits several parents up. The walk ends at
    // the nearest tool box, even when `w` is not one of its pages.
    for (QWidget *p = stack; p; p = p->parentWidget()) {
        if (auto *box = qobject_cast<QToolBox *>(p)) {
            const int i = box->indexOf(w);
            if (i >= 0) {
                box->setItemText(i, text);
                return true;
            }
            break;
        }
    }
    return false;
}

void SetCaption(QObject *o, const QString &text) {
    // The plain QWidget case has to stay last: buttons, labels and group boxes are widgets too and
    // would be caught by it.
    if (auto *a = qobject_cast<QAction *>(o)) a->setText(text);
    else if (auto *b = qobject_cast<QAbstractButton *>(o)) b->setText(text);
    else if (auto *l = qobject_cast<QLabel *>(o)) l->setText(text);
    else if (auto *g = qobject_cast<QGroupBox *>(o)) g->setTitle(text);
    else if (auto *w = qobject_cast<QWidget *>(o)) {
        if (w->isWindow()) w->setWindowTitle(text);
        else if (!SetPageCaption(w, text)) w->setWindowTitle(text);
    }
}

void SetItems(QObject *o, const QString &text) {
    // An empty text still splits into one empty item, so `items` is never empty.
    const QStringList items = text.split(QLatin1Char('\n'));
    if (auto *list = qobject_cast<QListWidget *>(o)) {
        // The rows of a list are fixed by the form: surplus lines are dropped and rows without a
        // line are blanked. Three rows with two lines leave the last row empty.
        for (int i = 0; i < list->count(); ++i) list->item(i)->setText(i < items.size() ? items[i] : QString());
        return;
    }
    auto *combo = qobject_cast<QComboBox *>(o);
    if (!combo) return;
    // Same count: rename in place, so the choice and its data stay.
    if (items.size() == combo->count()) {
        for (int i = 0; i < items.size(); ++i) combo->setItemText(i, items[i]);
        return;
    }
    // Rebuilding loses the data of the items. The old index is kept when it still fits, otherwise
    // the first item is chosen: index 4 with three items becomes 0. An index of -1 passes the
    // test, so a combo box without a choice stays that way.
    const int index = combo->currentIndex();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(index < items.size() ? index : 0);
}

void SetColumn(QObject *o, int column, const QString &text) {
    if (auto *tree = qobject_cast<QTreeWidget *>(o)) {
        if (column < tree->columnCount()) tree->headerItem()->setText(column, text);
    } else if (auto *table = qobject_cast<QTableWidget *>(o)) {
        if (column < table->columnCount()) {
            // A table widget has no header item for a column until one is set; the table takes
            // ownership of the new one.
            if (!table->horizontalHeaderItem(column)) table->setHorizontalHeaderItem(column, new QTableWidgetItem);
            table->horizontalHeaderItem(column)->setText(text);
        }
    } else if (auto *view = qobject_cast<QAbstractItemView *>(o)) {
        // Our models take their titles through setHeaderData.
        if (view->model() && column < view->model()->columnCount())
            view->model()->setHeaderData(column, Qt::Horizontal, text);
    }
}

void Apply(QWidget *root, const QString &key, const QString &text) {
    const int dot = key.indexOf(QLatin1Char('.'));
    if (dot < 0) return;
    // The form name before the first dot is dropped unchecked, so a table applied to another
    // form's root still renames components whose names match.
    const QString rest = key.mid(dot + 1);
    const int dot2 = rest.indexOf(QLatin1Char('.'));
    if (dot2 < 0) {
        // "Form.Caption", or one of the two kinds of text of labelled
        // edits and column titles, or a message text (left alone).
        if (rest == QLatin1String("Caption")) {
            // window() is the top-level widget, so the caption of an embedded page renames the
            // window that hosts it.
            root->window()->setWindowTitle(text);
        } else if (rest.startsWith(QLatin1String("EditLabel_"))) {
            // 10 is the length of "EditLabel_". Each label under `root` with this buddy gets the
            // text, not just the first.
            QObject *edit = FindComponent(root, rest.mid(10));
            if (!edit) return;
            for (QLabel *label : root->findChildren<QLabel *>())
                if (label->buddy() == edit) label->setText(text);
        } else if (rest.startsWith(QLatin1String("Column_"))) {
            // The last underscore splits off the number, so a component's name may contain
            // underscores. In "Column_vstAccounts_2" it stands at 18: the column is 2 and the name
            // is the 11 characters from 7 on. A position of 7 or less means that the name is empty
            // or the number is missing.
            const int us = rest.lastIndexOf(QLatin1Char('_'));
            bool ok = false;
            const int column = rest.mid(us + 1).toInt(&ok);
            if (!ok || us <= 7 || column < 0) return;
            if (QObject *view = FindComponent(root, rest.mid(7, us - 7))) SetColumn(view, column, text);
        }
        return;
    }
    const QString component = rest.left(dot2);
    const QString property = rest.mid(dot2 + 1);
    QObject *o = FindComponent(root, component);
    if (!o) return;
    if (property == QLatin1String("Caption")) {
        SetCaption(o, text);
    } else if (property == QLatin1String("Hint")) {
        if (auto *a = qobject_cast<QAction *>(o)) a->setToolTip(text);
        else if (auto *w = qobject_cast<QWidget *>(o)) w->setToolTip(text);
    } else if (property == QLatin1String("Text")) {
        if (auto *e = qobject_cast<QLineEdit *>(o)) e->setText(text);
        else if (auto *p = qobject_cast<QPlainTextEdit *>(o)) p->setPlainText(text);
        else if (auto *t = qobject_cast<QTextEdit *>(o)) t->setPlainText(text);
        else SetCaption(o, text);
    } else if (property == QLatin1String("TextHint")) {
        if (auto *e = qobject_cast<QLineEdit *>(o)) e->setPlaceholderText(text);
        else if (auto *p = qobject_cast<QPlainTextEdit *>(o)) p->setPlaceholderText(text);
        else if (auto *c = qobject_cast<QComboBox *>(o)) c->setPlaceholderText(text);
    } else if (property == QLatin1String("Title")) {
        SetCaption(o, text);
    } else if (property == QLatin1String("Items")) {
        SetItems(o, text);
    }
}

} // namespace

QString TFormTextTable::Text(const char *key) const {
    for (const TFormText &t : Texts)
        if (qstrcmp(t.Key, key) == 0) return TextOf(t);
    return QString::fromLatin1(key);
}

void ApplyFormTexts(QWidget *root, const TFormTextTable &table) {
    if (!root) return;
    for (const TFormText &t : table.Texts) Apply(root, QString::fromLatin1(t.Key), TextOf(t));
}

void ApplyFormTexts(QWidget *root, std::initializer_list<const TFormTextTable *> tables) {
    for (const TFormTextTable *t : tables)
        if (t) ApplyFormTexts(root, *t);
}

QList<TTranslationEntry> CollectFormTexts(const QList<const TFormTextTable *> &tables) {
    QList<TTranslationEntry> entries;
    const auto &store = TranslationStore();
    for (const TFormTextTable *table : tables) {
        if (!table) continue;
        for (const TFormText &t : table->Texts) {
            TTranslationEntry e;
            e.Key = QString::fromLatin1(t.Key);
            const QString english = QString::fromUtf8(t.English);
            // The stored texts are indexed by language and may be fewer than kUiLanguageCount;
            // missing and empty ones are filled with the English.
            const QStringList stored = store.value(e.Key);
            for (int i = 0; i < kUiLanguageCount; ++i) {
                const QString s = i < stored.size() ? stored[i] : QString();
                e.Texts.append(s.isEmpty() ? english : s);
            }
            // The program's own English wins: it is what the form shows.
            e.Texts[0] = english;
            // Keys are not checked for duplicates: one that stands in two tables yields two
            // entries.
            entries.append(e);
        }
    }
    return entries;
}

} // namespace qvnt
