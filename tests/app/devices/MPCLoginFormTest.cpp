#include "devices/MPCPairing.h"
#include "core/ScreenError.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

MPCLoginForm filled()
{
    MPCLoginForm form = MPCLoginForm::initial(std::nullopt);
    form.host = QStringLiteral("\t mpc.local \r\n");
    form.name = QStringLiteral("  Студия ");
    form.password = QStringLiteral(" secret ");
    return form;
}

QString failure(const MPCLoginForm &form)
{
    try {
        MPCPairing::recordFromLogin(form, std::nullopt, std::nullopt);
    } catch (const ScreenError &error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(MPCLoginForm, StartsFromTheRecordOrFromANewInstrument)
{
    const MPCLoginForm fresh = MPCLoginForm::initial(std::nullopt);
    EXPECT_EQ(fresh.name, QStringLiteral("Мой MPC"));
    EXPECT_EQ(fresh.port, QStringLiteral("22"));
    EXPECT_TRUE(fresh.host.isEmpty());
    EXPECT_TRUE(fresh.remembersPassword);
    EXPECT_FALSE(fresh.keyPath);

    const MPCDevice saved{QUuid::createUuid(), "Studio", "10.0.0.2", 2222, "root", std::nullopt, "SHA256:x",
                          QStringLiteral("/k"), false, std::nullopt};
    const MPCLoginForm form = MPCLoginForm::initial(saved);
    EXPECT_EQ(form.name, saved.name);
    EXPECT_EQ(form.host, saved.host);
    EXPECT_EQ(form.port, QStringLiteral("2222"));
    EXPECT_FALSE(form.remembersPassword);
    EXPECT_EQ(form.keyPath, saved.keyPath);
    EXPECT_TRUE(form.password.isEmpty());
}

TEST(MPCLoginForm, NewRecordFromTheForm)
{
    const auto [device, password] =
        MPCPairing::recordFromLogin(filled(), std::nullopt, QStringLiteral("MPC._ssh._tcp.local."));
    EXPECT_FALSE(device.id.isNull());
    EXPECT_EQ(device.name, QStringLiteral("Студия"));
    EXPECT_EQ(device.host, QStringLiteral("mpc.local"));
    EXPECT_EQ(device.port, 22);
    EXPECT_EQ(device.username, QStringLiteral("root"));
    EXPECT_EQ(device.discoveryID, QStringLiteral("MPC._ssh._tcp.local."));
    EXPECT_TRUE(device.fingerprint.isEmpty());
    EXPECT_TRUE(device.remembersPassword);
    EXPECT_EQ(device.passwordID, std::nullopt);
    // The password is taken as typed, even when empty.
    EXPECT_EQ(password, QStringLiteral(" secret "));
    MPCLoginForm empty = filled();
    empty.password.clear();
    EXPECT_EQ(failure(empty), QString());
}

TEST(MPCLoginForm, EditedRecordKeepsItsIdentityAndKeyWins)
{
    const MPCDevice saved{QUuid::createUuid(), "Old", "10.0.0.2", 22, "admin", QStringLiteral("svc"), "SHA256:x",
                          std::nullopt, true, std::nullopt};
    MPCLoginForm form = filled();
    form.port = QStringLiteral("+2222");
    form.keyPath = QStringLiteral("/keys/id_ed25519");
    form.remembersPassword = true;
    const MPCDevice device = MPCPairing::recordFromLogin(form, saved, QStringLiteral("ignored")).first;
    EXPECT_EQ(device.id, saved.id);
    EXPECT_EQ(device.username, QStringLiteral("admin"));
    EXPECT_EQ(device.discoveryID, QStringLiteral("svc"));
    EXPECT_EQ(device.fingerprint, QStringLiteral("SHA256:x"));
    EXPECT_EQ(device.port, 2222);
    EXPECT_EQ(device.keyPath, QStringLiteral("/keys/id_ed25519"));
    EXPECT_FALSE(device.remembersPassword);
}

TEST(MPCLoginForm, RefusesWhatCannotWork)
{
    const QString address = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
    const QString namePassword = QStringLiteral("Проверь имя MPC и пароль.");
    const std::pair<const char *, std::function<void(MPCLoginForm &)>> cases[] = {
        {"port with letters", [](MPCLoginForm &f) { f.port = QStringLiteral("22a"); }},
        {"port with a space", [](MPCLoginForm &f) { f.port = QStringLiteral(" 22"); }},
        {"port empty", [](MPCLoginForm &f) { f.port.clear(); }},
        {"port beyond 32 bits", [](MPCLoginForm &f) { f.port = QStringLiteral("4294967318"); }},
        {"port 65536", [](MPCLoginForm &f) { f.port = QStringLiteral("65536"); }},
        {"empty address", [](MPCLoginForm &f) { f.host = QStringLiteral("  "); }},
        {"address that is an option", [](MPCLoginForm &f) { f.host = QStringLiteral("-oProxyCommand=x"); }},
        {"empty name", [](MPCLoginForm &f) { f.name = QStringLiteral(" \n"); }},
        {"name with a control character", [](MPCLoginForm &f) { f.name = QStringLiteral("MPC\x1b[2J"); }},
        {"password with a line feed", [](MPCLoginForm &f) { f.password = QStringLiteral("a\nb"); }},
        {"password with a carriage return", [](MPCLoginForm &f) { f.password = QStringLiteral("a\r"); }},
    };
    for (const auto &[what, change] : cases) {
        MPCLoginForm form = filled();
        change(form);
        const bool addressCase = std::string_view(what).find("port") != std::string_view::npos
                                 || std::string_view(what).find("address") != std::string_view::npos;
        EXPECT_EQ(failure(form), addressCase ? address : namePassword) << what;
    }
}
