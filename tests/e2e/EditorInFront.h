#pragma once

#include "e2e/DesktopRig.h"
#include "pipeline/InPlaceRewriter.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <gtest/gtest.h>

namespace sorvin::test {

// Starts the target editor and waits until it is the app in front and its accessibility tree is
// on the bus (its focused field can be found): the state every desktop test begins in.
inline ::testing::AssertionResult startEditorInFront(TargetEditor &editor, Workspace &workspace, Accessibility &accessibility,
                                                     const QStringList &arguments = {})
{
    QString why;
    if (!editor.start(&why, arguments))
        return ::testing::AssertionFailure() << why.toStdString();
    if (!waitFor([&] {
            const auto front = workspace.frontmostApplication();
            return front && front->pid == editor.pid();
        }, 10000))
        return ::testing::AssertionFailure() << "the editor never came to the front";
    if (!waitFor([&] {
            return InPlaceRewriter::focusedElement(accessibility.applicationElement(ProcessId(editor.pid()))) != nullptr;
        }, 10000))
        return ::testing::AssertionFailure() << "the editor's accessibility tree never appeared";
    return ::testing::AssertionSuccess();
}

}  // namespace sorvin::test
