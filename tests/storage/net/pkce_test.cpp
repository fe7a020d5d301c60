/*
 * Checks the PKCE helpers: the challenge against a known pair, and generated values for length,
 * alphabet and freshness.
 */
#include "storage/net/pkce.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillmere::storage::net {
namespace {

TEST(PkceTest, ChallengeOfTheKnownVerifier) {
    // The example pair of the PKCE standard.
    EXPECT_EQ(pkce_challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(PkceTest, FreshValuesAreUnpaddedBase64UrlOfTheirSizes) {
    const QRegularExpression url_safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const auto first = make_pkce_values();
    const auto second = make_pkce_values();

    // Unpadded base64url needs 4 characters per 3 bytes, rounded up: 64 bytes give 86, a 32-byte
    // SHA-256 digest gives 43 and 24 bytes give 32.
    EXPECT_EQ(first.verifier.size(), 86);
    EXPECT_EQ(first.challenge.size(), 43);
    EXPECT_EQ(first.state.size(), 32);
    for (const auto& value : {first.verifier, first.challenge, first.state})
        EXPECT_TRUE(url_safe.match(value).hasMatch()) << value.toStdString();
    // The challenge must derive from the verifier returned beside it.
    EXPECT_EQ(first.challenge, pkce_challenge(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.state, second.state);
}

} // namespace
} // namespace quillmere::storage::net
