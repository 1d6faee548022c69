/*
 * Translates between item positions in the two pickers and the tones or cleanup levels they stand
 * for, with the tables below giving the item order. The user's picks arrive through the combo
 * box's activated signal and go on to onChoose, while the setters move the selection without
 * calling it. In the level menu the items are shifted by the Default entry and the divider, and
 * every lookup there has to allow for that.
 */
#include "settings/OverridePickers.h"

#include "settings/AppRulesModel.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include <array>

namespace sorvin {

namespace {

constexpr std::array kTones{ToneCategory::email,    ToneCategory::messaging,   ToneCategory::code, ToneCategory::terminal,
                            ToneCategory::aiAssistant, ToneCategory::document, ToneCategory::other};
// LevelPicker::setLevel uses the enumerator's value as an offset while level() reads this table,
// so a level's value must equal its position here.
constexpr std::array kLevels{CleanupLevel::none, CleanupLevel::low, CleanupLevel::medium};
constexpr int kFirstLevelItem = 2;  // after "Default (…)" and the divider

}  // namespace

TonePicker::TonePicker(QWidget *parent) : MenuPicker(parent)
{
    setToolTip(QStringLiteral("How dictations are phrased in this app \u2014 email, chat, code and so on."));
    for (ToneCategory tone : kTones)
        addItem(AppRulesModel::toneLabel(tone));
    // activated is sent for the user's picks, even of the item already selected, and not for
    // setCurrentIndex, so setTone cannot echo back to onChoose.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (onChoose && index >= 0 && index < int(kTones.size()))
            onChoose(kTones[std::size_t(index)]);
    });
}

void TonePicker::setTone(ToneCategory tone)
{
    const QSignalBlocker blocker(this);
    for (std::size_t i = 0; i < kTones.size(); ++i)
        if (kTones[i] == tone)
            setCurrentIndex(int(i));
}

ToneCategory TonePicker::tone() const
{
    const int i = currentIndex();
    // With nothing selected the index is -1, which reads as other.
    return i >= 0 && i < int(kTones.size()) ? kTones[std::size_t(i)] : ToneCategory::other;
}

LevelPicker::LevelPicker(CleanupLevel globalLevel, QWidget *parent) : MenuPicker(parent)
{
    setToolTip(QStringLiteral("How much the AI pass edits dictations into this app. Default follows the Level tab."));
    addItem(AppRulesModel::defaultLevelLabel(globalLevel));
    // The divider takes index 1 for itself, so the levels added next start at 2.
    insertSeparator(1);
    for (CleanupLevel level : kLevels)
        addItem(AppRulesModel::levelLabel(level));
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (!onChoose)
            return;
        if (index == 0)
            onChoose(std::nullopt);
        else if (index >= kFirstLevelItem && index < kFirstLevelItem + int(kLevels.size()))
            onChoose(kLevels[std::size_t(index - kFirstLevelItem)]);
    });
}

void LevelPicker::setGlobalLevel(CleanupLevel level)
{
    const QString label = AppRulesModel::defaultLevelLabel(level);
    if (itemText(0) != label)
        setItemText(0, label);
}

void LevelPicker::setLevel(std::optional<CleanupLevel> level)
{
    const QSignalBlocker blocker(this);
    // A level whose value is 1 selects item 2 + 1 = 3; no level selects item 0, the Default entry.
    setCurrentIndex(level ? kFirstLevelItem + int(*level) : 0);
}

std::optional<CleanupLevel> LevelPicker::level() const
{
    // Default at 0, the divider at 1 and an empty selection at -1 all lie outside the level items
    // and give none.
    const int i = currentIndex();
    if (i >= kFirstLevelItem && i < kFirstLevelItem + int(kLevels.size()))
        return kLevels[std::size_t(i - kFirstLevelItem)];
    return std::nullopt;
}

QWidget *overrideColumn(const QString &label, QWidget *menu, QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(styledLabel(label.toUpper(), Theme::font(9.5, Theme::semibold, 0.8), Theme::inkTertiary, column));
    // The column becomes the menu's parent and deletes it along with itself.
    menu->setParent(column);
    stack->addWidget(menu, 0, Qt::AlignLeft);
    return column;
}

}  // namespace sorvin
