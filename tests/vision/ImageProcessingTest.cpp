/*
 * Checks how bright areas of an image become contours, using drawn grey rectangles whose outlines
 * are known beforehand. The tests compare the returned points with those outlines, then look at
 * the coloured canvas of the extraction step and at the windows opened on the way. The window
 * tests share the process-wide GUI state, so they start the GUI and close the named windows before
 * they look. The variant without windows must return the same contours.
 */
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageProcessing.h"
#include "ImageProcessingDetail.h"

namespace {

constexpr int kBackground = 200;  // the brightest grey that still counts as dark
// One step above the background, so the tests built on this pair also fail if the threshold moves
// by a single grey level.
constexpr int kForeground = 201;

// With three equal channels the conversion to grey gives back the same value, so p_iValue is
// directly what the threshold sees.
cv::Mat greyImage(int p_iRows, int p_iCols, int p_iValue) {
  return cv::Mat(p_iRows, p_iCols, CV_8UC3, cv::Scalar(p_iValue, p_iValue, p_iValue));
}

void fillRect(cv::Mat& p_oImage, cv::Rect p_oRect, int p_iValue) {
  // The call operator yields a view on the same pixels, so this changes the caller's image. The
  // rectangle must lie inside it, or OpenCV throws.
  p_oImage(p_oRect).setTo(cv::Scalar(p_iValue, p_iValue, p_iValue));
}

using PointSet = std::set<std::pair<int, int>>;

// Drops order and repeats, so that contours can be compared wherever they start; a test that cares
// about repeats has to check the count as well.
PointSet toSet(const std::vector<cv::Point>& p_vPoints) {
  PointSet l_oSet;
  for (const cv::Point& l_oPoint : p_vPoints) {
    l_oSet.insert({l_oPoint.x, l_oPoint.y});
  }
  return l_oSet;
}

// The outermost pixels inside the rectangle. Width and height are counts, so the last column is x
// + width - 1. Corners are inserted by both loops and kept once: 5 x 3 gives 12 points.
PointSet rectBoundary(cv::Rect p_oRect) {
  PointSet l_oSet;
  for (int l_iX = p_oRect.x; l_iX < p_oRect.x + p_oRect.width; ++l_iX) {
    l_oSet.insert({l_iX, p_oRect.y});
    l_oSet.insert({l_iX, p_oRect.y + p_oRect.height - 1});
  }
  for (int l_iY = p_oRect.y; l_iY < p_oRect.y + p_oRect.height; ++l_iY) {
    l_oSet.insert({p_oRect.x, l_iY});
    l_oSet.insert({p_oRect.x + p_oRect.width - 1, l_iY});
  }
  return l_oSet;
}

cv::Vec3b colourAt(const cv::Mat& p_oCanvas, cv::Point p_oPoint) {
  // at() takes the row first, hence y before x.
  return p_oCanvas.at<cv::Vec3b>(p_oPoint.y, p_oPoint.x);
}

cv::Vec3b bgr(const cv::Scalar& p_oColour) {
  return cv::Vec3b(static_cast<uchar>(p_oColour[0]), static_cast<uchar>(p_oColour[1]),
                   static_cast<uchar>(p_oColour[2]));
}

}  // namespace

struct ThresholdCase {
  int iValue;
  std::size_t iContours;
};

class ImageProcessingThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ImageProcessingThreshold, OnlyGreyValuesAbove200AreBright) {
  cv::Mat l_oImage = greyImage(30, 40, 0);
  // The surroundings are 0, far below the limit, so the grey of the rectangle alone decides
  // whether a contour appears.
  fillRect(l_oImage, cv::Rect(10, 8, 12, 9), GetParam().iValue);
  EXPECT_EQ(imageProcessing(l_oImage).size(), GetParam().iContours);
}

INSTANTIATE_TEST_SUITE_P(GreyValues, ImageProcessingThreshold,
                         ::testing::Values(ThresholdCase{199, 0}, ThresholdCase{200, 0},
                                           ThresholdCase{201, 1}, ThresholdCase{255, 1}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& p_oInfo) {
                           return "Grey" + std::to_string(p_oInfo.param.iValue);
                         });

TEST(ImageProcessing, AllDarkImageGivesNoContourAndABlackCanvasOfItsSize) {
  // Rows and columns differ, so a canvas with its sides swapped would be noticed.
  const vision::detail::ContourExtraction l_oResult =
      vision::detail::extractContours(greyImage(37, 53, kBackground));
  EXPECT_TRUE(l_oResult.vContours.empty());
  ASSERT_EQ(l_oResult.oCanvas.rows, 37);
  ASSERT_EQ(l_oResult.oCanvas.cols, 53);
  EXPECT_EQ(l_oResult.oCanvas.type(), CV_8UC3);
  // countNonZero accepts a single channel, so the three colour channels are laid side by side as
  // one wide row of values.
  EXPECT_EQ(cv::countNonZero(l_oResult.oCanvas.reshape(1)), 0);
}

class ImageProcessingRectangle : public ::testing::TestWithParam<cv::Rect> {};

TEST_P(ImageProcessingRectangle, FilledRectangleGivesOneContourWithEachBoundaryPixelOnce) {
  const cv::Rect l_oRect = GetParam();
  cv::Mat l_oImage = greyImage(40, 50, kBackground);
  fillRect(l_oImage, l_oRect, kForeground);
  // A deep copy; a plain assignment would share the pixels and hide a change to the input.
  const cv::Mat l_oBefore = l_oImage.clone();

  const std::vector<std::vector<cv::Point>> l_vContours = imageProcessing(l_oImage);

  ASSERT_EQ(l_vContours.size(), 1u);
  // Each corner belongs to two sides and is counted once: 17 x 9 gives 2 * 16 + 2 * 8 = 48. This
  // holds for sides of 2 or more; a line one pixel wide has fewer distinct pixels than the formula
  // says.
  const std::size_t l_iExpected = 2 * (l_oRect.width - 1) + 2 * (l_oRect.height - 1);
  EXPECT_EQ(l_vContours[0].size(), l_iExpected);
  // Together with the count above this rules out repeats: as many points as the set has members,
  // and the same members.
  EXPECT_EQ(toSet(l_vContours[0]), rectBoundary(l_oRect));
  // Boundary order: each point is a neighbour of the one before it.
  for (std::size_t l_iPoint = 0; l_iPoint < l_vContours[0].size(); ++l_iPoint) {
    // The modulo also compares the last point with the first, so the outline must be closed. A
    // contour shortened to its corners would fail here on the longer sides.
    const cv::Point l_oStep =
        l_vContours[0][(l_iPoint + 1) % l_vContours[0].size()] - l_vContours[0][l_iPoint];
    EXPECT_LE(std::max(std::abs(l_oStep.x), std::abs(l_oStep.y)), 1) << "at point " << l_iPoint;
  }
  EXPECT_EQ(cv::norm(l_oImage, l_oBefore, cv::NORM_INF), 0.0) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageProcessingRectangle,
                         ::testing::Values(cv::Rect(5, 5, 2, 2), cv::Rect(10, 4, 5, 3),
                                           cv::Rect(3, 20, 17, 9), cv::Rect(30, 2, 3, 30)),
                         [](const ::testing::TestParamInfo<cv::Rect>& p_oInfo) {
                           return std::to_string(p_oInfo.param.width) + "x" +
                                  std::to_string(p_oInfo.param.height);
                         });

TEST(ImageProcessing, RingGivesTheOuterBoundaryAndTheBoundaryOfTheHole) {
  cv::Mat l_oImage = greyImage(40, 40, kBackground);
  const cv::Rect l_oOuter(5, 6, 24, 20);
  const cv::Rect l_oHole(11, 12, 8, 6);
  fillRect(l_oImage, l_oOuter, kForeground);
  // Has to follow the outer fill, which would otherwise cover the hole.
  fillRect(l_oImage, l_oHole, kBackground);

  const std::vector<std::vector<cv::Point>> l_vContours = imageProcessing(l_oImage);

  ASSERT_EQ(l_vContours.size(), 2u);
  std::vector<cv::Rect> l_vBounds = {cv::boundingRect(l_vContours[0]),
                                     cv::boundingRect(l_vContours[1])};
  // The order of the two contours is not taken for granted. Sorted by area, the outer box of 24 x
  // 20 = 480 comes before the one around the hole, 10 x 8 = 80.
  std::sort(l_vBounds.begin(), l_vBounds.end(),
            [](const cv::Rect& p_oA, const cv::Rect& p_oB) { return p_oA.area() > p_oB.area(); });
  EXPECT_EQ(l_vBounds[0], l_oOuter);
  // The hole's boundary runs on the bright pixels around it.
  EXPECT_EQ(l_vBounds[1],
            cv::Rect(l_oHole.x - 1, l_oHole.y - 1, l_oHole.width + 2, l_oHole.height + 2));
}

// Pins the start of the colour sequence, so a change in how the colours are produced shows up as
// such and not just as a different picture.
TEST(ImageProcessing, FirstTwoContourColoursAreFixed) {
  const std::vector<cv::Scalar> l_vColours = vision::detail::contourColours(2);
  ASSERT_EQ(l_vColours.size(), 2u);
  EXPECT_EQ(l_vColours[0], cv::Scalar(223, 7, 58, 0));
  EXPECT_EQ(l_vColours[1], cv::Scalar(62, 45, 183, 0));
}

TEST(ImageProcessing, CanvasDrawsEachContourInItsColourTheSameOnEveryCall) {
  // The rectangles lie well apart, so no outline is painted over by another one and each keeps its
  // own colour.
  cv::Mat l_oImage = greyImage(60, 80, kBackground);
  fillRect(l_oImage, cv::Rect(5, 5, 10, 10), kForeground);
  fillRect(l_oImage, cv::Rect(50, 30, 12, 8), kForeground);
  fillRect(l_oImage, cv::Rect(20, 40, 6, 6), kForeground);

  const vision::detail::ContourExtraction l_oFirst = vision::detail::extractContours(l_oImage);
  const vision::detail::ContourExtraction l_oSecond = vision::detail::extractContours(l_oImage);

  ASSERT_EQ(l_oFirst.vContours.size(), 3u);
  // Contour n is expected in colour n, so the order of the contours matters here.
  const std::vector<cv::Scalar> l_vColours = vision::detail::contourColours(3);
  cv::Mat l_oDrawn = cv::Mat::zeros(l_oImage.size(), CV_8U);
  for (std::size_t l_iContour = 0; l_iContour < l_oFirst.vContours.size(); ++l_iContour) {
    for (const cv::Point& l_oPoint : l_oFirst.vContours[l_iContour]) {
      EXPECT_EQ(colourAt(l_oFirst.oCanvas, l_oPoint), bgr(l_vColours[l_iContour]))
          << "contour " << l_iContour << " at " << l_oPoint;
    }
    // Grows the box by one pixel on each side: (5, 5, 10, 10) becomes (4, 4, 12, 12). The whole
    // box is marked, so colour inside a rectangle is not looked at.
    cv::Rect l_oAround = cv::boundingRect(l_oFirst.vContours[l_iContour]);
    l_oAround -= cv::Point(1, 1);
    l_oAround += cv::Size(2, 2);
    // Clipped to the image first, since a region reaching outside it would throw.
    l_oDrawn(l_oAround & cv::Rect(0, 0, l_oImage.cols, l_oImage.rows)).setTo(255);
  }
  // Nothing is drawn away from the contours (a line 2 px thick reaches one pixel out).
  cv::Mat l_oCanvasGrey;
  cv::cvtColor(l_oFirst.oCanvas, l_oCanvasGrey, cv::COLOR_BGR2GRAY);
  // Blanks the places where drawing is allowed; whatever is still not zero was drawn elsewhere.
  l_oCanvasGrey.setTo(0, l_oDrawn);
  EXPECT_EQ(cv::countNonZero(l_oCanvasGrey), 0);

  EXPECT_EQ(l_oSecond.vContours, l_oFirst.vContours);
  EXPECT_EQ(cv::norm(l_oSecond.oCanvas, l_oFirst.oCanvas, cv::NORM_INF), 0.0);
}

TEST(ImageProcessing, ReturnsTheContoursOfItsExtraction) {
  cv::Mat l_oImage = greyImage(30, 30, kBackground);
  fillRect(l_oImage, cv::Rect(3, 4, 6, 5), kForeground);
  fillRect(l_oImage, cv::Rect(15, 15, 9, 7), kForeground);
  // Compares the contours with their order and their starting points, not just as sets.
  EXPECT_EQ(imageProcessing(l_oImage), vision::detail::extractContours(l_oImage).vContours);
}

// The outlines for a caller with no display: the same contours, and no window opened.
TEST(ImageProcessing, BrightOutlinesAreItsContoursWithoutAWindow) {
  cv::Mat l_oImage = greyImage(30, 30, kBackground);
  fillRect(l_oImage, cv::Rect(3, 4, 6, 5), kForeground);
  fillRect(l_oImage, cv::Rect(15, 15, 9, 7), kForeground);
  cv::imshow("probe", greyImage(4, 4, 0));
  // Tests that ran earlier in the same process may have left these windows open, which would look
  // as if the call below had opened them.
  for (const char* l_sName : {"Original", "Grayscale", "Contours"}) {
    cv::destroyWindow(l_sName);
  }
  const std::vector<std::vector<cv::Point>> l_vOutlines = brightOutlines(l_oImage);
  for (const char* l_sName : {"Original", "Grayscale", "Contours"}) {
    // A negative value means that there is no such window.
    EXPECT_LT(cv::getWindowProperty(l_sName, cv::WND_PROP_AUTOSIZE), 0) << l_sName;
  }
  EXPECT_EQ(l_vOutlines.size(), 2u);
  // Has to stay behind the window checks, because imageProcessing opens those very windows.
  EXPECT_EQ(l_vOutlines, imageProcessing(l_oImage));
}

TEST(ImageProcessing, ShowsItsThreeWindows) {
  const std::vector<std::string> l_vNames = {"Original", "Grayscale", "Contours"};
  // A first window starts the GUI, so that absent windows can be asked about.
  cv::imshow("probe", greyImage(4, 4, 0));
  for (const std::string& l_sName : l_vNames) {
    cv::destroyWindow(l_sName);
    // Shows that the windows are really gone beforehand; otherwise leftovers could satisfy the
    // checks at the end.
    ASSERT_LT(cv::getWindowProperty(l_sName, cv::WND_PROP_AUTOSIZE), 0) << l_sName;
  }

  cv::Mat l_oImage = greyImage(20, 20, kBackground);
  fillRect(l_oImage, cv::Rect(5, 5, 6, 6), kForeground);
  // The contours are ignored here, as the call is made for its windows.
  imageProcessing(l_oImage);

  for (const std::string& l_sName : l_vNames) {
    // The property of an existing window is 0 or 1, so 0 counts as present too.
    EXPECT_GE(cv::getWindowProperty(l_sName, cv::WND_PROP_AUTOSIZE), 0) << l_sName;
  }
}

// Covers an empty image, one channel instead of three, and 16 bits instead of 8. The filled images
// hold 255, above the limit of 200, so it is their type and not their content that is refused.
TEST(ImageProcessing, ImagesOpenCvCannotProcessRaiseCvException) {
  EXPECT_THROW(imageProcessing(cv::Mat()), cv::Exception);
  EXPECT_THROW(imageProcessing(cv::Mat(10, 10, CV_8UC1, cv::Scalar(255))), cv::Exception);
  EXPECT_THROW(imageProcessing(cv::Mat(10, 10, CV_16UC3, cv::Scalar(255, 255, 255))),
               cv::Exception);
}
