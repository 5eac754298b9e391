// The address stored with a finished download carries no user name or password. (Whether the
// system records the zone cannot be seen under wine: it has no attachment services, and the call
// then leaves the file alone, which the end-to-end downloads show.)
#include <gtest/gtest.h>

#include "components/haulcore/dll/zone_mark_win.h"

TEST(ZoneMark, AddressLosesItsCredentialsAndKeepsTheRest) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"ftp://tester:secret@127.0.0.1:21/a.exe", L"ftp://127.0.0.1:21/a.exe"},
        {L"http://user@host/p@th/a.exe?x=1@2", L"http://host/p@th/a.exe?x=1@2"},
        {L"https://host/a.exe#frag@x", L"https://host/a.exe#frag@x"},
        {L"http://a:b@host", L"http://host"},
        {L"ed2k://|file|a.exe|10|0123456789ABCDEF0123456789ABCDEF|/",
         L"ed2k://|file|a.exe|10|0123456789ABCDEF0123456789ABCDEF|/"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(haul::AddressWithoutCredentials(c.in), c.out);
}
