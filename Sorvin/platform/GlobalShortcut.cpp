#include "platform/GlobalShortcut.h"

#include <QKeySequence>

namespace sorvin {

namespace {

constexpr Qt::KeyboardModifiers kModifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

bool isModifierOnly(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

}  // namespace

QString KeyCombination::toText() const
{
    return QKeySequence(QKeyCombination(modifiers & kModifierMask, Qt::Key(key))).toString(QKeySequence::PortableText);
}

QString KeyCombination::displayText() const
{
    return QKeySequence(QKeyCombination(modifiers & kModifierMask, Qt::Key(key))).toString(QKeySequence::NativeText);
}

std::optional<KeyCombination> KeyCombination::fromText(const QString &text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    const int key = combination.key();
    if (key == 0 || key == Qt::Key_unknown || isModifierOnly(key))
        return std::nullopt;
    if ((combination.keyboardModifiers() & ~kModifierMask) != 0)
        return std::nullopt;
    return KeyCombination{key, combination.keyboardModifiers()};
}

}  // namespace sorvin
