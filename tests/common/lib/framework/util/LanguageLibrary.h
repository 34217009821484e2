#pragma once
// Points the catalog client at the language library in MERIDANE_OUT_DIR the way the bridge library does:
// start-up for a module that lies in that folder. Every test starts with the library in use.
#include <gtest/gtest.h>

#include <string>

namespace korvath_test {

std::string outDir();
// An address inside the language library in the output folder (it stays loaded).
const void* addressInLanguageLibrary();
// Start-up for the language library's own module, so the client looks in the output folder.
void useLanguageLibrary();
// Start-up for the test program, whose folder holds no language library.
void useNoLanguageLibrary();

class WithoutLanguageLibrary : public ::testing::Test {
protected:
    void SetUp() override { useNoLanguageLibrary(); }
    void TearDown() override { useLanguageLibrary(); }
};

}  // namespace korvath_test
