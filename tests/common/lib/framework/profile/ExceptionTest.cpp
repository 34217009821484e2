// Profile errors carry their spec and the catalog text; preference-set errors are user errors that
// profile handlers do not catch.
#include <gtest/gtest.h>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/ProfileManagerExceptions.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;

// The spec given to the constructor is inserted into the catalog text, here as "(a/b)", and also
// stays available through spec(). The full sentences are compared, so a change to the catalog
// wording shows up in this test.
TEST(ProfileExceptionTest, DescriptionIsCatalogTextWithSpec) {
    const BadSpecException e(String(u"a/b"), String(u"MemoryProfile::get()"), 1, String(u"f"));
    EXPECT_EQ(utf8(e.description()),
              "Profile: bad key specification (a/b).  The key does not exist or is not of the appropriate type.");
    EXPECT_EQ(utf8(e.spec()), "a/b");
    EXPECT_EQ(utf8(e.function()), "MemoryProfile::get()");
    // Exceptions may be copied while they are thrown or caught by value, so the copy has to carry
    // its own details.
    const BadSpecException copy(e);
    EXPECT_EQ(utf8(copy.spec()), "a/b");

    EXPECT_EQ(utf8(Conv::ConversionFailedException(String(u"k"), String(u"f"), 1, String()).description()),
              "Profile: key k was in an unexpected format.");
    EXPECT_EQ(utf8(BadPermissionsException(String(u"k"), String(u"f"), 1, String()).description()),
              "Profile: insufficient permissions to access key k.");
    EXPECT_EQ(utf8(NonEmptySubtreeException(String(u"k/"), String(u"f"), 1, String()).description()),
              "Profile: invalid attempt to delete a non-empty subtree (k/).");
}

// The nested try blocks test the class hierarchy. If the thrown type derived from
// ProfileException, the inner handler would take it; because it does not, it passes on to the
// outer handler, where the message is checked.
TEST(ProfileExceptionTest, ManagerErrorsAreNotProfileErrors) {
    try {
        try {
            throw Korvath::ProfileManager::RecursionTooDeepException(String(u"Set"));
        } catch (const ProfileException&) {
            // FAIL returns from the test function, so the checks in the outer handler are skipped
            // in that case.
            FAIL() << "caught as a profile error";
        }
    } catch (const Korvath::ProfileManager::ProfileManagerException& e) {
        EXPECT_EQ(e.kind(), 1);
        // The user message has three parts. The name of the set appears in the reason alone;
        // summary and action are general texts.
        EXPECT_EQ(utf8(e.summary().text), "Application initialization error");
        EXPECT_EQ(utf8(e.reason().text), "Preference Set nesting level has been exceeded ('Set').");
        EXPECT_EQ(utf8(e.action().text), "Please contact your network administrator.");
    }
    // The remaining types are built without being thrown, since their reason text is all that is
    // compared.
    EXPECT_EQ(utf8(Korvath::ProfileManager::RequiredProfileMissingException(String(u"P")).reason().text),
              "Unable to load required Preference Set 'P'.");
    EXPECT_EQ(utf8(Korvath::ProfileManager::NoProfilePathException(String(u"P")).reason().text),
              "Preference Set 'P' defined without Path attribute.");
    EXPECT_EQ(utf8(Korvath::ProfileManager::BadProfileTypeException(String(u"P")).reason().text),
              "Preference Set 'P' has an invalid Type attribute.");
}

}  // namespace
