#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QStringList>
#include <QTest>

namespace mx40d::testing {

// Every line of a list as the operator copies them: all selected, then Ctrl+C.
inline QStringList copyAllLines(QAbstractItemView* view) {
    view->setFocus();
    view->selectAll();
    QTest::keySequence(view, QKeySequence::Copy);
    return QApplication::clipboard()->text().split(QLatin1Char('\n'));
}

}  // namespace mx40d::testing
