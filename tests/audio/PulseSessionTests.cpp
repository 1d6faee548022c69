/*
 * Starts the private sound server the audio tests rely on and asks it through pactl what it
 * serves, with a microphone and without one. While a session lives, PULSE_SERVER points clients to
 * it.
 */
#include "support/Prerequisite.h"
#include "support/PulseSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

using sorvin::test::PulseSession;

TEST(PulseSession, ServesAPrivateNullSinkAndMicrophoneAndStopsCleanly)
{
    QString whyNot;
    auto session = PulseSession::start(&whyNot);
    if (!session)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    EXPECT_EQ(qgetenv("PULSE_SERVER"), session->serverAddress().toLocal8Bit());

    const auto sources = session->pactl({"list", "short", "sources"});
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->contains("sorvin_mic"));
    const auto info = session->pactl({"info"});
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->contains("Default Sink: sorvin_null"));
    EXPECT_TRUE(info->contains("Default Source: sorvin_mic"));

    // The address is copied first, as the session is gone after the reset. The variable may hold a
    // value from before the session, so the check is only that it no longer names this server.
    const QString server = session->serverAddress();
    session.reset();
    EXPECT_NE(qgetenv("PULSE_SERVER"), server.toLocal8Bit());
}

TEST(PulseSession, CanRunWithoutAnyMicrophone)
{
    PulseSession::Options options;
    options.withMicrophone = false;
    QString whyNot;
    auto session = PulseSession::start(options, &whyNot);
    if (!session)
        SORVIN_MISSING_PREREQUISITE() << whyNot.toStdString();
    const auto sources = session->pactl({"list", "short", "sources"});
    ASSERT_TRUE(sources);
    EXPECT_FALSE(sources->contains("sorvin_mic"));
    // With no microphone there is nothing to take the samples, and feeding has to report that by
    // returning false.
    EXPECT_FALSE(session->feedMicrophone(QByteArray(320, '\0')));
}
