#include "viewer/GisViewer.h"

#include <gtest/gtest.h>

using Quillmere::Viewer::GisViewer;

TEST(GisViewer, SizeHintsDoNotDependOnContent)
{
    GisViewer viewer;
    EXPECT_EQ(viewer.sizeHint(), QSize(900, 600));
    EXPECT_EQ(viewer.minimumSizeHint(), QSize(240, 160));
}
