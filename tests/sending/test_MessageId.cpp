/*
 * Covers the domain taken from a sender address, its use in a Message-ID header line, and the
 * program name with its version. The first two meet in the empty text: an address without a usable
 * domain gives one, and the rewrite then leaves the lines as they are. The version comes packed in
 * one number, the major part above the low 16 bits.
 */
#include "sending/MessageId.h"

#include <gtest/gtest.h>

using namespace qvnt;

TEST(MessageId, DomainOfAddress)
{
    // The last @ counts, so "a@b@ Mail.Example.org " gives mail.example.org after trimming and
    // lowering. A name without an inner dot, with a dot at either end, or with an underscore or a
    // non-ASCII letter gives an empty text.
    const std::pair<const char *, const char *> cases[] = {
        {"news@Example.COM", "example.com"},
        {"a@b@ Mail.Example.org ", "mail.example.org"},
        {"no-at-sign", ""},
        {"a@localhost", ""},
        {"a@example.com.", ""},
        {"a@.example.com", ""},
        {"a@ex_ample.com", ""},
        {"a@exämple.com", ""},
        {"a@", ""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(MessageIdDomain(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(MessageId, RewriteOnlyTheFirstMessageIdLine)
{
    QStringList lines = {QStringLiteral("Subject: a@b>"), QStringLiteral("message-id: <x@y@host.local>"),
                         QStringLiteral("Message-ID: <second@host.local>")};
    RewriteMessageIdDomain(lines, QStringLiteral("example.com"));
    EXPECT_EQ(lines[0], QStringLiteral("Subject: a@b>"));
    // The cut is at the last @, so x@y stays whole, and the header name matches in any case.
    EXPECT_EQ(lines[1], QStringLiteral("message-id: <x@y@example.com>"));
    EXPECT_EQ(lines[2], QStringLiteral("Message-ID: <second@host.local>"));
    QStringList same = {QStringLiteral("Message-ID: <x@host>")};
    RewriteMessageIdDomain(same, QString());
    EXPECT_EQ(same[0], QStringLiteral("Message-ID: <x@host>"));
    QStringList odd = {QStringLiteral("Message-ID: x@host>"), QStringLiteral("Message-ID: <y@z>")};
    RewriteMessageIdDomain(odd, QStringLiteral("example.com"));
    EXPECT_EQ(odd[0], QStringLiteral("Message-ID: x@host>")) << "no < before the @";
    EXPECT_EQ(odd[1], QStringLiteral("Message-ID: <y@z>")) << "only the first line is considered";
}

TEST(MessageId, MailerName)
{
    EXPECT_EQ(MailerName((2u << 16) | 0u), QStringLiteral("Quorvant 2.0"));
    EXPECT_EQ(MailerName((3u << 16) | 12u), QStringLiteral("Quorvant 3.12"));
    // Zero and all bits set give the bare name without a version.
    EXPECT_EQ(MailerName(0), QStringLiteral("Quorvant"));
    EXPECT_EQ(MailerName(0xFFFFFFFFu), QStringLiteral("Quorvant"));
}
