#include <Common/VynDebug.h>

#include <gtest/gtest.h>

// The tests configure it themselves.
VYN_DEFINE_DEBUG();

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
