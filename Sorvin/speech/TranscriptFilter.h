#pragma once

// What of a speech engine's text may reach the paste. A model gone wrong (weights that are not
// numbers, a vocabulary that does not fit) gives control characters or its own steering tokens
// instead of words; in a terminal a pasted Ctrl+D or carriage return acts. Every engine's
// transcript passes this one filter before anything else reads it.

#include "dictation/Transcript.h"

#include <QString>

namespace sorvin {

class TranscriptFilter {
public:
    // The text without control characters (a line break and a tab stay; a carriage return becomes
    // a line break) and without special tokens ("<|endoftext|>", "<unk>", "</s>" ...), a token
    // leaving one space where it stood.
    static QString pasteableText(const QString &text);

    // The transcript with its text and its timed words filtered, words left empty dropped.
    static Transcript pasteablePart(Transcript transcript);

    // The same, for the transcript an engine finished with; logs what was dropped (counts only). A
    // transcript that had text but nothing pasteable in it is a failure of recognition, with
    // `unreadableNotice` as its words: nothing is pasted, and the user is told.
    static Transcript filtered(Transcript transcript);

    static QString unreadableNotice();
};

}  // namespace sorvin
