/*
 * Stacks the back-end rows in one card with the local model's card below, and passes what is
 * clicked in either on to the callbacks in m_actions. show() carries state the other way, from the
 * model into the same widgets, which are created once and kept.
 */
#include "settings/CleanupModelTab.h"

#include "settings/BackendOptionRow.h"
#include "settings/CleanupLevelModel.h"
#include "settings/LocalModelCard.h"
#include "shell/Styles.h"

#include <QVBoxLayout>

namespace sorvin {

CleanupModelTab::CleanupModelTab(Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)), m_localModel(new LocalModelCard(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(20);
    auto *backends = new SettingsCard(this);
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        auto *row = new BackendOptionRow(backends);
        // The back end is read from the row at the moment of the click, since show() gives the row
        // its option after this closure is made.
        row->onChoose = [this, row] {
            if (m_actions.chooseBackend)
                m_actions.chooseBackend(row->option().backend);
        };
        m_options[i] = row;
        if (i > 0)
            backends->addWidget(new CardDivider(backends));
        backends->addWidget(row);
    }
    column->addWidget(backends);

    column->addWidget(new Eyebrow(QString::fromLatin1(kLocalModelDisplayName) + QStringLiteral(" model"), this));
    m_localModel->onDownload = [this] {
        if (m_actions.download)
            m_actions.download();
    };
    m_localModel->onRemove = [this] {
        if (m_actions.remove)
            m_actions.remove();
    };
    // Set only if there is an action, unlike the two above, which are set regardless and test on
    // each call.
    if (m_actions.cancelDownload)
        m_localModel->onCancel = [this] { m_actions.cancelDownload(); };
    column->addWidget(m_localModel);
}

BackendOptionRow *CleanupModelTab::option(CleanupBackend backend) const
{
    // Searches by the option each row holds now, so the answer depends on the last show(); null
    // when no row has that back end.
    for (BackendOptionRow *row : m_options)
        if (row->option().backend == backend)
            return row;
    return nullptr;
}

void CleanupModelTab::show(const CleanupBackendModel &model)
{
    for (std::size_t i = 0; i < m_options.size(); ++i)
        m_options[i]->setOption(model.options[i]);
    m_localModel->setStatus(model.localModel);
}

}  // namespace sorvin
