/*
 * Checks the notification and mail spools. KESTSysNotifySendNotifiction and KESTMailSendMessage
 * each take a tag and a hash of placeholder values, and the readers show what was queued, with
 * mails in sending order. Bad tags, bad addresses and null hashes are refused with -1 and queue
 * nothing. The values include a new password, so the spool folders must be 0700 and every mail
 * file 0600.
 */
#include <gtest/gtest.h>

#include "kestsdk/notification.h"
#include "kestsdk/notification_reader.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

// The caller frees the returned hash with KLIBCSzHashFree. Its keys are the %-wrapped placeholder
// names.
PKLIBCSZHASH RotationHash()
{
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(8192);
    KLIBCSzHashSetValue(&hash, "%SSID%", "Guest");
    KLIBCSzHashSetValue(&hash, "%IFNAME%", "2.4GHz");
    KLIBCSzHashSetValue(&hash, "%NEW_PASSWORD%", "n3w pass");
    return hash;
}

TEST(Notification, QueuesNotificationsAndMailsPrivately)
{
    PKLIBCSZHASH hash = RotationHash();
    EXPECT_EQ(KESTSysNotifySendNotifiction("GuestPasswordRotated", hash), 0);
    EXPECT_EQ(KESTMailSendMessage("GuestPasswordRotated", hash, "admin@example.com", 0), 0);
    EXPECT_EQ(KESTMailSendMessage("GuestPasswordRotated", hash, "second@example.com", 0), 0);
    // The hash is freed before the readers run and they still find its values, so the queued
    // messages hold their own copies.
    KLIBCSzHashFree(hash);

    const auto notes = kest::sdk::ReadNotifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["tag"], "GuestPasswordRotated");
    EXPECT_EQ(notes[0]["values"]["%NEW_PASSWORD%"], "n3w pass");
    EXPECT_EQ(notes[0]["values"]["%IFNAME%"], "2.4GHz");
    const auto mails = kest::sdk::ReadMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["to"], "admin@example.com");  // sending order
    EXPECT_EQ(mails[1]["to"], "second@example.com");
    EXPECT_EQ(mails[1]["values"]["%SSID%"], "Guest");

    // The messages carry the new password: owner-only files in owner-only folders.
    EXPECT_EQ(kest::test::FileMode(KEST_NOTIFY_SPOOL_DIR), 0700u);
    EXPECT_EQ(kest::test::FileMode(KEST_MAIL_SPOOL_DIR), 0700u);
    // find lists each regular file under the mail spool whose mode is not exactly 0600, so empty
    // output means none.
    EXPECT_EQ(kest::test::RunProgram({"find", KEST_MAIL_SPOOL_DIR, "-type", "f", "!", "-perm", "0600"}).output, "");
}

TEST(Notification, RefusesBadTagsAddressesAndNullHashes)
{
    PKLIBCSZHASH hash = RotationHash();
    // A tag with a blank and a tag with path parts are both refused.
    EXPECT_EQ(KESTSysNotifySendNotifiction("bad tag", hash), -1);
    EXPECT_EQ(KESTSysNotifySendNotifiction("../x", hash), -1);
    EXPECT_EQ(KESTSysNotifySendNotifiction("Tag", nullptr), -1);
    // A newline could add a header line such as Bcc, and a blank splits the address. Empty, null
    // and @-less addresses are refused as well.
    for (const char* address : {"", "nobody", "a@b\nBcc: x@y", "a b@c", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(KESTMailSendMessage("Tag", hash, address, 0), -1) << (address ? address : "(null)");
    }
    KLIBCSzHashFree(hash);
    EXPECT_TRUE(kest::sdk::ReadNotifications().empty());
    EXPECT_TRUE(kest::sdk::ReadMails().empty());
}

}  // namespace
