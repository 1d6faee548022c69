/*
 * Builds the widgets for one per-app rule and forwards what the user does with them. The
 * constructor reads the rule and the model once, to fill the menus and to decide on the badge and
 * the notice; the row has no way to take a changed rule, so showing one takes a new row. Each menu
 * and the trash button call the matching function in `AppRuleEdits` with the rule's app id. The
 * row stores no edit itself, and an edit without a function is dropped.
 */
#include "settings/AppRuleRow.h"

#include "settings/CaptionText.h"
#include "settings/OutputLanguageMenu.h"
#include "settings/OverridePickers.h"
#include "settings/TranslationBadge.h"
#include "shell/Styles.h"
#include "shell/FocusRing.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvin {

namespace {

constexpr int kIndent = 44;  // under the name, past the 32 px icon and its 12 px gap

// The trash symbol as a button without a bezel.
class TrashButton : public QAbstractButton {
public:
    // The button has neither text nor icon set, so the tooltip and the accessible name are what
    // tell users and screen readers its purpose.
    explicit TrashButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Remove this app's overrides"));
        setAccessibleName(QStringLiteral("Remove this app's overrides"));
        // Widgets have whole-pixel sizes; rounding up keeps the glyph's edge from being cut, so a
        // box of 14.2 would give a side of 15.
        const int side = static_cast<int>(std::ceil(Symbols::glyphBox(12)));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(isDown() ? 0.7 : 1.0);
        Symbols::paint(p, QStringLiteral("trash"), QRectF(rect()), 12, QFont::Normal, Theme::inkTertiary);
        // Back to full opacity before the focus ring, which would otherwise fade with the glyph
        // while the button is held down.
        p.setOpacity(1);
        FocusRing::paintIfShown(p, *this, QRectF(rect()), 4);
    }
};

}  // namespace

// `rules` is used during construction and not kept; the rule and the edits are stored, so the
// caller's own objects may go away afterwards.
AppRuleRow::AppRuleRow(const AppRule &rule, const AppRulesModel &rules, AppRuleEdits edits, QWidget *parent)
    : QWidget(parent), m_rule(rule), m_edits(std::move(edits))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 13, 18, 13);
    stack->setSpacing(10);

    auto *header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(new AppIconTile(rule.bundleId, rule.name, 32, this), 0, Qt::AlignVCenter);
    // An id that matches no installed app has no name, and the id itself then stands in as the
    // title.
    m_name = styledLabel(rule.name.value_or(rule.bundleId), Theme::font(13.5, Theme::semibold), Theme::ink, this);
    header->addWidget(m_name, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The badge depends on what the rule asks for, not on whether it can be done: a rule for
    // English output gets one either way, and `!rules.canTranslate` tells the badge which case it
    // is. For other rules `m_badge` stays null.
    if (rule.translates()) {
        m_badge = new TranslationBadge(rules.firstNonEnglishLanguage, !rules.canTranslate, this);
        header->addWidget(m_badge, 0, Qt::AlignVCenter);
    }
    m_remove = new TrashButton(this);
    header->addWidget(m_remove, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    // Each callback below captures its own copy of the id, because `rule` is a reference that may
    // not last beyond the constructor.
    const QString id = rule.bundleId;
    m_tone = new TonePicker(this);
    m_tone->setTone(rule.tone);
    // Attached after the starting value is set, so filling the menu cannot be taken for an edit.
    // The other two menus follow the same order.
    m_tone->onChoose = [this, id](ToneCategory tone) {
        if (m_edits.setTone)
            m_edits.setTone(id, tone);
    };
    m_level = new LevelPicker(rules.globalLevel, this);
    m_level->setLevel(rule.level);
    // An empty level is a choice too, the return to the default, and is passed on as it is.
    m_level->onChoose = [this, id](std::optional<CleanupLevel> level) {
        if (m_edits.setLevel)
            m_edits.setLevel(id, level);
    };
    m_output = new OutputLanguageMenu(this);
    m_output->setLanguage(rule.outputLanguage);
    m_output->onChoose = [this, id](OutputLanguage language) {
        if (m_edits.setOutputLanguage)
            m_edits.setOutputLanguage(id, language);
    };
    connect(m_remove, &QAbstractButton::clicked, this, [this, id] {
        if (m_edits.remove)
            m_edits.remove(id);
    });

    auto *columns = new QHBoxLayout();
    // The indent lines the menus up with the name instead of the icon.
    columns->setContentsMargins(kIndent, 0, 0, 0);
    columns->setSpacing(18);
    columns->addWidget(overrideColumn(QStringLiteral("Tone"), m_tone, this), 0, Qt::AlignTop);
    columns->addWidget(overrideColumn(QStringLiteral("Cleanup"), m_level, this), 0, Qt::AlignTop);
    columns->addWidget(overrideColumn(QStringLiteral("Output language"), m_output, this), 0, Qt::AlignTop);
    columns->addStretch(1);
    stack->addLayout(columns);

    // Needs both conditions: a rule that pastes as spoken has nothing to warn about, and one that
    // can be translated shows the badge alone. As this is decided once, a later change in
    // `canTranslate` does not reach an existing row.
    if (rule.translates() && !rules.canTranslate) {
        // The wrapper gives the notice the same indent as the menus. It is the notice's parent and
        // the row's child, so deleting the row deletes both.
        auto *box = new QWidget(this);
        auto *inset = new QVBoxLayout(box);
        inset->setContentsMargins(kIndent, 0, 0, 0);
        m_notice = new CaptionText(QStringLiteral("Translation needs the Qwen3 4B model \u2014 select and download it on "
                                                  "the Model tab. Until then, dictations paste as spoken."),
                                   Theme::warning, box);
        inset->addWidget(m_notice);
        stack->addWidget(box);
    }
}

}  // namespace sorvin
