#include "CliCommands.h"

#include "devices/MPCDeviceStore.h"
#include "devices/UUIDText.h"
#include "core/SL.h"

int Cli::devices(const QStringList &arguments)
{
    if (wantsHelp(arguments, SL::tr("Использование: vantler-cli devices\n"
                                    "\n"
                                    "Показывает сохранённые MPC: имя, адрес, отпечаток ключа, способ входа и идентификатор.\n"
                                    "Выбранный MPC отмечен звёздочкой.")))
        return success;
    if (!arguments.isEmpty())
        return usageError(SL::tr("Неизвестный параметр: {0}", arguments.first()), QStringLiteral("devices"));

    const MPCDeviceStore store;
    if (store.devices().isEmpty()) {
        out(SL::tr("Сохранённых MPC нет. Добавь его: vantler-cli pair ХОСТ") + u'\n');
        return success;
    }
    for (const MPCDevice &device : store.devices()) {
        const bool selected = store.selectedID() == device.id;
        const QString login = device.keyPath ? SL::tr("ключ {0}", *device.keyPath)
                                             : (device.remembersPassword ? SL::tr("пароль в связке ключей")
                                                                         : SL::tr("пароль не сохранён"));
        out(QStringLiteral("%1 %2\t%3\t%4\t%5\t%6\n")
                .arg(QChar(selected ? u'*' : u' '))
                .arg(device.name, device.endpoint(), device.fingerprint, login, UUIDText::upper(device.id)));
    }
    return success;
}
