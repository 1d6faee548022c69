#include "settings/LanguagesPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

LanguagesPane::LanguagesPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Languages"), parent), m_services(services)
{
}

}  // namespace sorvin
