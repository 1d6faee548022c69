// Sorvin's own windows as the accessibility backend gives them: answered by Qt within the
// process, never over the accessibility bus, whose calls into this process would wait on the
// thread that must answer them.

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "support/DbusAtspiSession.h"
#include "support/Prerequisite.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

TEST(AtspiOwnProcess, OwnWindowsAnswerFromQtAndTakeTextThroughTheirFocusedField)
{
    QString whyNot;
    auto session = DbusAtspiSession::start(&whyNot);
    if (!session)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    AtspiAccessibility accessibility;
    const ProcessId own = ProcessId(QCoreApplication::applicationPid());

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QPlainTextEdit(QStringLiteral("Hello"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    layout->addWidget(password);
    window.show();

    const AccessibleElementRef app = accessibility.applicationElement(own);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->windowCount().valueOr(0), 1);
    // Nothing of Sorvin's has the focus yet.
    ASSERT_FALSE(app->focusedElement().ok());
    EXPECT_TRUE(hasAccessibilityCode(app->focusedElement().error(), AccessibilityErrorCode::noValue));

    window.activateWindow();
    for (int i = 0; i < 100 && !QGuiApplication::focusWindow(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    const Result<AccessibleElementRef> focused = app->focusedElement();
    ASSERT_TRUE(focused.ok() && focused.value()) << (focused.ok() ? "none" : focused.error().description.toStdString());
    const AccessibleElementRef element = focused.value();
    EXPECT_EQ(element->processId(), own);
    EXPECT_EQ(element->role().valueOr(AccessibleRole::other), AccessibleRole::textArea);
    EXPECT_EQ(element->value().valueOr(QString()), QStringLiteral("Hello"));
    EXPECT_EQ(element->selectedTextRange().valueOr(Utf16Range{}), (Utf16Range{5, 0}));
    EXPECT_TRUE(element->isValueSettable().valueOr(false));
    ASSERT_TRUE(element->setSelectedText(QStringLiteral(" world")).ok());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Hello world"));
    EXPECT_EQ(element->selectedTextRange().valueOr(Utf16Range{}), (Utf16Range{11, 0})) << "the caret follows the text";

    // A selection is replaced.
    ASSERT_TRUE(element->setSelectedTextRange({0, 5}).ok());
    ASSERT_TRUE(element->setSelectedText(QStringLiteral("Goodbye")).ok());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Goodbye world"));

    // A read-only field takes nothing.
    field->setReadOnly(true);
    EXPECT_FALSE(element->isValueSettable().valueOr(true));
    EXPECT_FALSE(element->setSelectedText(QStringLiteral("x")).ok());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Goodbye world"));

    password->setFocus();
    const Result<AccessibleElementRef> secret = app->focusedElement();
    ASSERT_TRUE(secret.ok() && secret.value());
    EXPECT_EQ(secret.value()->role().valueOr(AccessibleRole::other), AccessibleRole::passwordField);

    // An element whose widget is gone answers so, rather than reading freed memory.
    delete field;
    EXPECT_FALSE(element->value().ok());
    EXPECT_FALSE(element->setSelectedText(QStringLiteral("x")).ok());
}

}  // namespace
