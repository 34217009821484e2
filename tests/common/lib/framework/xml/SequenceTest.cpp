// Sequences and iterator handles.
#include <gtest/gtest.h>

#include <vector>

#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/xml/Sequence.h"

using namespace Korvath::Util;

TEST(Sequence, WalkCopyAndIndependence) {
    std::vector<int> source = {1, 2, 3};
    SmartPtr<MinimalSequence<int>> s = sequence<int>::copyOf(source);
    source.push_back(4);
    EXPECT_EQ(s->size(), 3) << "the sequence owns a copy";

    sequence<int> handle(s);
    forward_iter<int> it = handle.begin();
    forward_iter<int> copy = it;
    // Only the copy advances: it reads 2 while the original still reads 1.
    ++copy;
    EXPECT_EQ(*it, 1);
    EXPECT_EQ(*copy, 2) << "a copied handle moves on its own";
    EXPECT_TRUE(handle.begin() == handle.begin());
    *it = 10;
    EXPECT_EQ(handle.elements(), (std::vector<int>{10, 2, 3}));

    // handle refers to the same sequence as s, so appending or clearing through s shows in handle
    // at once, just as the write through the iterator did.
    s->append(5);
    EXPECT_EQ(handle.elements(), (std::vector<int>{10, 2, 3, 5}));
    s->clear();
    EXPECT_TRUE(handle.begin() == handle.end());
    EXPECT_TRUE(handle.elements().empty());
}

TEST(Sequence, EmptyHandlesThrow) {
    // Wrapping a null pointer is allowed; the exception comes on first use.
    sequence<int> none{SmartPtr<MinimalSequence<int>>()};
    EXPECT_THROW(none.begin(), NullPointerDereferenceException);
    EXPECT_THROW(none.end(), NullPointerDereferenceException);
    forward_iter<int> empty{SmartPtr<ForwardIterator<int>>()};
    EXPECT_THROW(*empty, NullPointerDereferenceException);
    EXPECT_THROW(++empty, NullPointerDereferenceException);
    // Copying an iterator handle already counts as use and throws for an empty one, so such a
    // handle can't be passed by value.
    EXPECT_THROW(forward_iter<int>{empty}, NullPointerDereferenceException);
}
