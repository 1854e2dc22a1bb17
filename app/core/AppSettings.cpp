#include "AppSettings.h"

#include <QCoreApplication>

void AppSettings::configure()
{
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setOrganizationDomain(organizationDomain);
    QCoreApplication::setApplicationName(application);
}
