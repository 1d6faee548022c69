/*
 * Builds the page once as a column of cards and afterwards only updates it from a model. User
 * changes leave through the callbacks in m_actions, each of which may be empty and is tested
 * before the call. New values come back through show(), which gets the complete state each time
 * and blocks the signals of the slider and the switch, so that showing a setting is not mistaken
 * for the user changing it. buildBudgetCard() creates the widgets that show() and
 * setBudgetOpacity() write to, so the constructor runs it before either can be used.
 */
#include "settings/CleanupLevelTab.h"

#include "settings/BudgetSlider.h"
#include "settings/CaptionText.h"
#include "settings/ChoiceCard.h"
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sorvin {

namespace {
constexpr double kExampleMinHeight = 82;
// Opacity of the budget block while the model has budgetEnabled off; it is 1.0 otherwise.
constexpr double kDimmed = 0.5;
}  // namespace

CleanupLevelTab::CleanupLevelTab(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(20);
    auto *cards = new QHBoxLayout();
    cards->setSpacing(14);
    for (const CleanupLevelOption &option : cleanupLevelOptions()) {
        const CleanupLevel level = option.level;
        auto *card = new ChoiceCard({false, option.title, option.example, kExampleMinHeight, option.description,
                                     [this, level] {
                                         if (m_actions.setLevel)
                                             m_actions.setLevel(level);
                                     }},
                                    this);
        // The slot is the enum's own number, not the card's place in the row, and levelCard()
        // looks it up the same way. The values of CleanupLevel must therefore stay within 0 to 2.
        m_cards[static_cast<std::size_t>(level)] = card;
        cards->addWidget(card, 1);  // the three share the row's height
    }
    column->addLayout(cards);

    column->addSpacing(14);
    column->addWidget(buildBudgetCard());

    column->addSpacing(14);
    auto *pausesCard = new SettingsCard(this);
    m_pauses = new AccentToggle(pausesCard);
    m_pauses->setAccessibleName(QStringLiteral("Start a new paragraph when you pause"));
    pausesCard->addWidget(new SettingsRow(
        QStringLiteral("Start a new paragraph when you pause"),
        QStringLiteral("Stop for about a second between two thoughts and Sorvin puts a blank line there. Heard from the "
                       "recording itself, so it works with the AI pass turned off \u2014 and only in apps where a line "
                       "break is safe, never a terminal or a chat box."),
        m_pauses, pausesCard));
    column->addWidget(pausesCard);
    connect(m_pauses, &AccentToggle::toggled, this, [this](bool on) {
        if (m_actions.setParagraphsFromPauses)
            m_actions.setParagraphsFromPauses(on);
    });
}

QWidget *CleanupLevelTab::buildBudgetCard()
{
    auto *card = new SettingsCard(this);

    // The notice sits in a box of its own so that show() can hide the box: the 10 px top margin
    // then goes with the text and leaves no gap above the budget.
    auto *noticeBox = new QWidget(card);
    auto *noticeInset = new QVBoxLayout(noticeBox);
    noticeInset->setContentsMargins(18, 10, 18, 0);
    m_notice = new CaptionText(QString(), Theme::warning, noticeBox);
    noticeInset->addWidget(m_notice);
    noticeBox->hide();
    card->addWidget(noticeBox);

    m_budgetBlock = new QWidget(card);
    auto *block = new QVBoxLayout(m_budgetBlock);
    block->setContentsMargins(18, 15, 18, 15);
    block->setSpacing(10);
    auto *header = new QHBoxLayout();
    header->setSpacing(0);
    m_budgetTitle = styledLabel(QStringLiteral("Time budget"), Theme::font(13, Theme::semibold), Theme::ink, m_budgetBlock);
    header->addWidget(m_budgetTitle, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The font's digits all have one width, so the value does not shift as it changes.
    m_budgetValue = styledLabel(QString(), Theme::font(13, Theme::semibold), Theme::accent, m_budgetBlock);
    header->addWidget(m_budgetValue, 0, Qt::AlignVCenter);
    block->addLayout(header);

    m_slider = new BudgetSlider(m_budgetBlock);
    m_slider->setAccessibleName(QStringLiteral("Time budget"));
    block->addWidget(m_slider);
    // The slider counts steps, not seconds: index 6 stands for 3.0 + 6 × 0.5 = 6.0 s.
    connect(m_slider, &QSlider::valueChanged, this, [this](int index) {
        if (m_actions.setBudget)
            m_actions.setBudget(CleanupBudgetScale::seconds(index));
    });

    m_caption = new CaptionText(QString(), Theme::inkFaint, m_budgetBlock);
    block->addWidget(m_caption);

    card->addWidget(m_budgetBlock);
    return card;
}

void CleanupLevelTab::setBudgetOpacity(double opacity)
{
    // Drawn faint colour by colour over the card: an opacity effect would need an offscreen pass.
    m_budgetOpacity = opacity;
    // The full-strength colours are passed in afresh on each call instead of being read back from
    // the label, so dimming twice does not fade them twice.
    const auto recolour = [opacity](QLabel *label, const QColor &color) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Theme::faded(color, opacity));
        label->setPalette(pal);
    };
    recolour(m_budgetTitle, Theme::ink);
    recolour(m_budgetValue, Theme::accent);
    m_caption->setColor(Theme::faded(Theme::inkFaint, opacity));
    // m_slider is typed as QSlider, but buildBudgetCard() puts a BudgetSlider there, which this
    // unchecked cast relies on.
    static_cast<BudgetSlider *>(m_slider)->setOpacity(opacity);
}

void CleanupLevelTab::show(const CleanupLevelModel &model, bool paragraphsFromPauses)
{
    for (const CleanupLevelOption &option : cleanupLevelOptions())
        levelCard(option.level)->setSelected(option.level == model.selectedLevel);

    m_notice->setText(model.systemModelNotice.value_or(QString()));
    m_notice->parentWidget()->setVisible(model.systemModelNotice.has_value());

    m_budgetValue->setText(model.budgetValue);
    {
        // setValue() would otherwise emit valueChanged and write the snapped value back as if it
        // had been dragged: a stored 6.2 s lies nearest to index 6, so merely showing the tab
        // would turn it into 6.0 s.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(CleanupBudgetScale::index(model.budgetSeconds));
    }
    m_caption->setText(model.budgetCaption);
    m_budgetBlock->setEnabled(model.budgetEnabled);
    setBudgetOpacity(model.budgetEnabled ? 1.0 : kDimmed);

    // Held for the same reason: setChecked() emits toggled when the state changes, and that would
    // call setParagraphsFromPauses.
    const QSignalBlocker blocker(m_pauses);
    m_pauses->setChecked(paragraphsFromPauses);
}

}  // namespace sorvin
