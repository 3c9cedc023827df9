#pragma once

#include "tests/support/ImageBytes.h"
#include "tests/support/RbReceiver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

// A sender against lrzsz's rb, once for each payload size of the parameter: skipped where rb or
// socat is missing; else an image of that payload is written and rb waits on its line.
class AgainstRb : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        if (const std::string missing = RbReceiver::Missing(); !missing.empty())
            GTEST_SKIP() << missing;
        m_imageBytes = MakeImageBytes(GetParam());
        m_image = m_dir.Write("fw.bin", m_imageBytes);
        m_rb = std::make_unique<RbReceiver>(m_dir.Path());
        ASSERT_TRUE(m_rb->Ready()) << m_rb->Err();
    }

    TempDir m_dir;
    Bytes m_imageBytes;
    std::filesystem::path m_image;
    std::unique_ptr<RbReceiver> m_rb;
};
