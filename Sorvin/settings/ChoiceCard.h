#pragma once

#include "shell/AccessibleControl.h"
#include "shell/RoundedCard.h"

#include <QString>

#include <functional>

class QLabel;

namespace sorvin {

class SymbolView;
class WrappedText;

// A selectable option: a radio mark and title, a shaded example, a description. A click
// anywhere on the card runs `action`; the selected look comes only from `isSelected`, which the
// caller computes. Readers get a radio button, checked while selected.
class ChoiceCard : public RoundedCard, public AccessibleControl {
public:
    struct Fields {
        bool isSelected = false;
        QString title;
        QString example;
        double exampleMinHeight = 0;
        QString description;
        std::function<void()> action;
    };

    explicit ChoiceCard(Fields fields, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_fields.isSelected; }
    QWidget *exampleBox() const { return m_exampleBox; }
    SymbolView *radioMark() const { return m_radio; }

    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    void addAccessibleState(QAccessible::State &state) const override;
    bool hasAccessiblePress() const override { return true; }
    void accessiblePress() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;  // Space or Return choose it, as a click does
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    static Look lookFor(bool selected);

    Fields m_fields;
    SymbolView *m_radio;
    QWidget *m_exampleBox;
};

}  // namespace sorvin
