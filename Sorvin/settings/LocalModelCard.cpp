/*
 * Draws the local model's status as a card and passes its button presses to the owner's callbacks.
 * Each new status enters through setStatus, which either updates the progress row in place or has
 * rebuild replace the whole body with the rows for that kind. The pointers to the parts belong to
 * the body on show, so rebuild clears them together and sets only those it creates. Starting a
 * download bypasses the card: the free function at the end asks the service directly.
 */
#include "settings/LocalModelCard.h"

#include "cleanup/LocalModelCleanupService.h"
#include "settings/CaptionText.h"
#include "settings/DownloadButton.h"
#include "settings/ProgressTrack.h"
#include "shell/FocusHandover.h"
#include "shell/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sorvin {

using Kind = LocalModelStatus::Kind;

LocalModelCard::LocalModelCard(QWidget *parent) : SettingsCard(parent)
{
    // A first body is built here, so a card that has not been given a status yet already offers
    // Download.
    m_status.kind = Kind::notDownloaded;
    rebuild();
}

void LocalModelCard::setStatus(const LocalModelStatus &status)
{
    // A rebuild for each progress step would replace the Cancel button while the user may be
    // pressing it. Going from 25% to 26% with the same title and error changes only the bar and
    // the amount, which exist because the stored kind is already downloading.
    if (status.kind == Kind::downloading && m_status.kind == Kind::downloading && status.error == m_status.error &&
        status.title == m_status.title) {
        m_status = status;
        m_bar->setFraction(status.progress);
        m_amount->setText(status.amount);
        return;
    }
    if (status == m_status && m_body)
        return;
    m_status = status;
    rebuild();
}

void LocalModelCard::rebuild()
{
    // The old rows may hold the button whose click got us here: they go once it is done. A
    // keyboard focus in them moves to what replaces them.
    const bool focused = FocusHandover::isIn(m_body);
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    // The old widgets live until the event loop deletes them, so a pointer left set would first
    // name a hidden widget and then a deleted one.
    m_download = nullptr;
    m_remove = nullptr;
    m_cancel = nullptr;
    m_bar = nullptr;
    m_amount = nullptr;
    m_error = nullptr;

    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    switch (m_status.kind) {
    case Kind::downloading: {
        auto *block = new QWidget(m_body);
        auto *stack = new QVBoxLayout(block);
        stack->setContentsMargins(18, 15, 18, 15);
        stack->setSpacing(8);
        auto *titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->addWidget(styledLabel(m_status.title, Theme::font(13, Theme::semibold), Theme::ink, block));
        titleRow->addStretch(1);
        // Whether Cancel appears is settled when the row is built, so an onCancel set later shows
        // nothing until the next rebuild.
        if (onCancel) {
            m_cancel = new QuietButton(QStringLiteral("Cancel"), false, block);
            connect(m_cancel, &QPushButton::clicked, this, [this] {
                if (onCancel)
                    onCancel();
            });
            titleRow->addWidget(m_cancel);
        }
        stack->addLayout(titleRow);
        m_bar = new ProgressTrack(m_status.progress, block);
        m_bar->setAccessibleName(m_status.title);
        stack->addWidget(m_bar);
        m_amount = new CaptionText(m_status.amount, Theme::inkFaint, block);
        stack->addWidget(m_amount);
        column->addWidget(block);
        break;
    }
    case Kind::installed:
        m_remove = new QuietButton(QStringLiteral("Remove"), false, m_body);
        connect(m_remove, &QPushButton::clicked, this, [this] {
            if (onRemove)
                onRemove();
        });
        column->addWidget(new SettingsRow(m_status.title, m_status.subtitle, m_remove, m_body));
        break;
    case Kind::notDownloaded:
    case Kind::damaged:
        m_download = new DownloadButton(
            m_status.kind == Kind::damaged ? QStringLiteral("Download again") : QStringLiteral("Download"), m_body);
        connect(m_download, &QPushButton::clicked, this, [this] {
            if (onDownload)
                onDownload();
        });
        column->addWidget(new SettingsRow(m_status.title, m_status.subtitle, m_download, m_body));
        break;
    }

    // The error goes under whichever row was built, so a failed download shows its reason below a
    // Download button that can be pressed again.
    if (m_status.error) {
        column->addWidget(new CardDivider(m_body));
        auto *box = new QWidget(m_body);
        auto *inset = new QVBoxLayout(box);
        inset->setContentsMargins(18, 10, 18, 10);
        m_error = new CaptionText(*m_status.error, Theme::destructive, box);
        inset->addWidget(m_error);
        column->addWidget(box);
    }
    addWidget(m_body);
    // Focus was looked up before the old body was hidden, because hiding a widget takes the focus
    // from it.
    if (focused)
        FocusHandover::giveTo(m_body);
}

void startLocalModelDownload(LocalModelCleanupService &service)
{
    // Started here rather than on a later turn, so the service's progress is up before the next
    // draw and the button is gone; nothing of the task is kept.
    Task<void> download = service.download();
    (void)download;
}

}  // namespace sorvin
