// test-libs: sorvin_shell sorvin_platform
// A scroll area as screen readers see it: the same children whether its scroll bar shows or
// not, and no child past the end; text edits keep their own description.
#include "shell/ScrollAreaAccessibility.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace sorvin;

TEST(ScrollAreaAccessibility, ChildrenStayPutWhenTheScrollBarHidesAndNoneLiesPastTheEnd)
{
    installScrollAreaAccessibility();
    QScrollArea area;
    area.resize(200, 100);
    auto *content = new QWidget();
    content->setMinimumSize(150, 400);
    area.setWidget(content);
    area.show();
    QAccessibleInterface *pane = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->role(), QAccessible::Pane);
    const int shown = pane->childCount();
    ASSERT_GT(shown, 0);

    content->setMinimumSize(150, 10);  // the page got shorter: the scroll bar goes
    area.widget()->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->childCount(), shown);
    EXPECT_EQ(pane->child(shown), nullptr);
    EXPECT_EQ(pane->child(-1), nullptr);
    for (int i = 0; i < shown; ++i)
        EXPECT_NE(pane->child(i), nullptr) << i;

    QPlainTextEdit editor;
    QAccessibleInterface *text = QAccessible::queryAccessibleInterface(&editor);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->textInterface(), nullptr);
}
