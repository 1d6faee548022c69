#include "settings/AboutPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

AboutPane::AboutPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("About"), parent), m_services(services)
{
}

}  // namespace sorvin
