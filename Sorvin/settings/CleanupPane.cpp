#include "settings/CleanupPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

CleanupPane::CleanupPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Cleanup"), parent), m_services(services)
{
}

}  // namespace sorvin
