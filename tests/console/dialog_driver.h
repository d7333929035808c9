#pragma once

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

namespace halvik::test {

// Drives dialogs as an operator does: mouse clicks and key presses through QTest.

template <class T>
T* Find(const QWidget* dialog, const char* object_name) {
    T* found = dialog->findChild<T*>(QString::fromLatin1(object_name));
    EXPECT_NE(found, nullptr) << object_name;
    return found;
}

inline void Click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline void ClickRow(QListView* view, int row) {
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

inline std::string Text(const QLineEdit* field) {
    return field->text().toStdString();
}

// Empties a field with the keys an operator would use, then types the text.
inline void Retype(QLineEdit* field, const std::string& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    for (qsizetype i = field->text().size(); i > 0; --i) {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    QTest::keyClicks(field, QString::fromStdString(text));
}

// Answers the next modal box that opens while action runs (a message box or the input box):
// answer gets the box, reads it and closes it as the operator would. Returns whether one
// opened.
inline bool WithModal(const std::function<void()>& action,
                      const std::function<void(QWidget*)>& answer) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && (qobject_cast<QMessageBox*>(modal) != nullptr ||
                                 qobject_cast<QInputDialog*>(modal) != nullptr)) {
            poll.stop();
            seen = true;
            answer(modal);
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

// The text of the message box the action opens (closed with its button); empty when none.
inline std::string MessageOf(const std::function<void()>& action) {
    std::string text;
    WithModal(action, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text().toStdString();
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    return text;
}

// Every accessible name of the tree below the interface, with its role.
inline void CollectAccessible(QAccessibleInterface* node,
                              std::vector<std::pair<QAccessible::Role, std::string>>& out) {
    if (node == nullptr) {
        return;
    }
    if (!node->state().invisible) {
        out.emplace_back(node->role(), node->text(QAccessible::Name).toStdString());
    }
    for (int i = 0; i < node->childCount(); ++i) {
        CollectAccessible(node->child(i), out);
    }
}

// The first visible node of the tree below root with the role and name, as assistive tools
// find it; nullptr when there is none.
inline QAccessibleInterface* FindAccessible(QAccessibleInterface* root, QAccessible::Role role,
                                            const std::string& name) {
    if (root == nullptr || root->state().invisible) {
        return nullptr;
    }
    if (root->role() == role && root->text(QAccessible::Name).toStdString() == name) {
        return root;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = FindAccessible(root->child(i), role, name)) {
            return found;
        }
    }
    return nullptr;
}

inline bool HasAccessible(QWidget* dialog, QAccessible::Role role, const std::string& name) {
    std::vector<std::pair<QAccessible::Role, std::string>> all;
    CollectAccessible(QAccessible::queryAccessibleInterface(dialog), all);
    for (const auto& [r, n] : all) {
        if (r == role && n == name) {
            return true;
        }
    }
    return false;
}

}  // namespace halvik::test
