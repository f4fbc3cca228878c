// Every item kind drawn on a black 640x480 image and on a generated 564x360 lane view, at three
// scales and two offsets, against the Python reference renderer, byte for byte.
#include <gtest/gtest.h>

#include "item-fixtures.h"

namespace {

using item_test::DrawCase;
using item_test::parse;

// Item descriptions with values, in range and at the edges of validity.
std::vector<std::pair<std::string, std::string>> kindsWithValues() {
  // Each pair is an item description and its value, both as JSON text. Several values change sides
  // with the scale: the horizontal line at 250 lies inside both images at scale 1.0, but 250 * 2 =
  // 500 is beyond the 480 rows of the black image and the 360 of the lane view. The polygon vertex
  // at x = 700 is beyond both widths at 1.0, while 700 * 0.75 = 525 is inside both. The cross at
  // (563, 359) sits on the last pixel of the lane view.
  return {
      {R"({"kind":"cross","scalable":true,"colour":[0,128,128],"thickness":1,"arm":10,"gap":2})", R"({"x":100,"y":77})"},
      {R"({"kind":"cross","scalable":false,"colour":[0,200,10],"thickness":3,"arm":7,"gap":0})", R"({"x":563,"y":359})"},
      {R"({"kind":"cross","scalable":true,"colour":[0,128,128],"thickness":1,"arm":10,"gap":2})", R"({"x":0,"y":50})"},
      {R"({"kind":"hline","scalable":true,"colour":[255,0,255],"thickness":1})", "133"},
      {R"({"kind":"hline","scalable":true,"colour":[255,192,192],"thickness":2})", "250"},
      {R"({"kind":"vline","scalable":true,"colour":[0,0,255],"thickness":1})", "401"},
      {R"({"kind":"vline","scalable":false,"colour":[0,0,255],"thickness":2})", "320"},
      {R"({"kind":"triangle","scalable":true,"colour":[0,0,192],"thickness":2,"halfWidth":8,"height":8})",
       R"({"x":200,"y":120})"},
      {R"({"kind":"triangle","scalable":true,"colour":[0,192,0],"thickness":1,"halfWidth":5,"height":12})",
       R"({"x":3,"y":2})"},
      {R"({"kind":"rect","scalable":true,"colour":[0,0,128],"thickness":3})", R"({"x":0,"y":30,"w":151,"h":77})"},
      {R"({"kind":"rect","scalable":true,"colour":[0,128,128],"thickness":1})", R"({"x":213,"y":171,"w":57,"h":31})"},
      {R"({"kind":"rect","scalable":false,"colour":[255,0,0],"thickness":2})", R"({"x":-5,"y":-9,"w":40,"h":20})"},
      {R"({"kind":"text","scalable":false,"origin":[-70,30],"fontFace":1,"fontScale":1.2,"textColour":[0,0,255],
          "textThickness":1,"colour":[0,0,64],"thickness":20,"barStart":[-70,23],"barEnd":[-20,23]})",
       R"("0.73")"},
      {R"({"kind":"text","scalable":true,"origin":[20,533],"fontFace":1,"fontScale":1.5,"textColour":[0,0,128],
          "textThickness":5,"colour":[0,0,0],"thickness":0,"barStart":[0,0],"barEnd":[0,0]})",
       R"("SETUP")"},
      {R"({"kind":"text","scalable":true,"origin":[10,20],"fontFace":1,"fontScale":0.8,"textColour":[128,0,0],
          "textThickness":1,"colour":[0,0,0],"thickness":0,"barStart":[0,0],"barEnd":[0,0]})",
       R"("fps 25.0 <&>")"},
      {R"({"kind":"polygon","scalable":true,"colour":[0,128,128],"thickness":2})",
       R"([{"x":50,"y":60},{"x":300,"y":70},{"x":280,"y":200},{"x":70,"y":190}])"},
      {R"({"kind":"polygon","scalable":true,"colour":[0,128,128],"thickness":1})", R"([{"x":91,"y":91}])"},
      {R"({"kind":"polygon","scalable":true,"colour":[0,128,128],"thickness":1})",
       R"([{"x":50,"y":60},{"x":700,"y":70},{"x":280,"y":200}])"},
      {R"({"kind":"wheels","scalable":true,"with":true,"without":false})",
       R"([{"type":0,"x":101,"y":301,"size":41},{"type":-1,"x":230,"y":290,"size":-7},
           {"type":5,"x":400,"y":280,"size":60,"rejected":true},{"type":9,"x":5,"y":5,"size":30}])"},
  };
}

// Takes the full product of 19 descriptions, 3 scales, 2 offsets and 2 base images, 228 cases.
// They are collected first and compared in one go, so the Python script is started once for the
// whole list.
TEST(ItemDrawing, EveryKindLikeTheReference) {
  std::vector<DrawCase> cases;
  for (const auto& [item, value] : kindsWithValues())
    for (const double scale : {1.0, 0.75, 2.0})
      for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{37, -12}})
        for (const std::string base : {"black", "lane"}) {
          // A fresh DrawCase each time keeps the defaults for the rest: shown with an object,
          // drawn once.
          DrawCase c;
          c.item = parse(item);
          c.value = parse(value);
          c.scale = scale;
          c.dx = dx;
          c.dy = dy;
          c.base = base;
          cases.push_back(c);
        }
  item_test::expectLikeReference(cases);
}

// Shown with or without an object, and items never updated.
TEST(ItemDrawing, FlagsAndFirstUpdateLikeTheReference) {
  // Three cases for each state of the object flag, six in all. The wheels are shown with an object
  // and the text without one, so in either state one of the two has to appear and the other to
  // stay hidden.
  std::vector<DrawCase> cases;
  for (const bool object : {true, false}) {
    DrawCase wheels;
    wheels.item = parse(R"({"kind":"wheels","scalable":true,"with":true,"without":false})");
    wheels.value = parse(R"([{"type":2,"x":101,"y":301,"size":41}])");
    wheels.object = object;
    cases.push_back(wheels);
    DrawCase text;
    text.item = parse(R"({"kind":"text","scalable":false,"with":false,"without":true,"origin":[10,70],"fontFace":1,
        "fontScale":0.8,"textColour":[0,0,255],"textThickness":1,"colour":[0,0,0],"thickness":0,
        "barStart":[0,0],"barEnd":[0,0]})");
    // Assigned directly as a JSON string. Passing it through parse would need an extra pair of
    // quotes inside the text.
    text.value = "pass 12";
    text.object = object;
    cases.push_back(text);
    // No value is set, so it stays null and drawOurs skips the update. Both flags default to true
    // for this line, which leaves the missing update as the one thing that can keep it from being
    // drawn.
    DrawCase never;
    never.item = parse(R"({"kind":"hline","scalable":true,"colour":[255,0,255],"thickness":1})");
    never.object = object;
    cases.push_back(never);
  }
  item_test::expectLikeReference(cases);
}

}  // namespace
