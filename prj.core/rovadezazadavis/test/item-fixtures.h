// What the item tests share: items made from JSON descriptions (the same descriptions the Python
// reference renderer reads), a generated lane view to draw on, and the reference renderer's
// images of a list of cases.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "nyrimgapi/dizimg.h"
#include "rovadezazadavis/shield-item.h"
#include "rovadezazadavis/visualizer-items.h"
#include "test-support/opencv.h"
#include "test-support/python-oracle.h"
#include "test-support/temp-dir.h"

namespace item_test {

// Makes items from JSON descriptions and draws lists of cases twice, once with the C++ items and
// once with the Python reference renderer, to compare the pixels. A DrawCase takes both paths:
// drawOurs builds, updates and draws the item here, while referenceImages writes the base images
// and a JSON request to a temporary directory, runs the script and reads one raw image per case
// back. expectLikeReference joins the two by index. Both paths start from baseImage, so a
// difference can come from the drawing alone. The lane view and the shield geometry are generated
// from one shared scenario.
inline cv::Scalar colourOf(const Json::Value& v) {
  return v.isArray() ? cv::Scalar(v[0].asDouble(), v[1].asDouble(), v[2].asDouble(), 0) : cv::Scalar();
}

// A point given as [x, y]. A description without the point passes null here, whose elements read
// as 0, so the result is (0, 0).
inline cv::Point pointOf(const Json::Value& v) { return {v[0].asInt(), v[1].asInt()}; }

// An item from its description: "kind" and the constructor's arguments by name.
inline std::shared_ptr<tro::Item> makeItem(const Json::Value& d) {
  // Both flags default to true, so a description that omits them is shown with and without an
  // object. The wheels and shield branches do not pass them on: those constructors take no such
  // flags.
  const bool with = d.get("with", true).asBool(), without = d.get("without", true).asBool();
  // d is const, so a lookup of an absent member yields null and inserts nothing. An omitted member
  // therefore reads as false or 0.
  const bool scalable = d["scalable"].asBool();
  const cv::Scalar colour = colourOf(d["colour"]);
  const int thickness = d.get("thickness", 1).asInt();
  const std::string kind = d["kind"].asString();
  if (kind == "cross")
    return std::make_shared<tro::CrossItem>(with, without, scalable, colour, thickness, d["arm"].asInt(), d["gap"].asInt());
  if (kind == "hline") return std::make_shared<tro::HLineItem>(with, without, scalable, colour, thickness);
  if (kind == "vline") return std::make_shared<tro::VLineItem>(with, without, scalable, colour, thickness);
  if (kind == "triangle")
    return std::make_shared<tro::PointDowItem>(with, without, scalable, colour, thickness, d["halfWidth"].asInt(),
                                               d["height"].asInt());
  if (kind == "rect") return std::make_shared<tro::RectItem>(with, without, scalable, colour, thickness);
  if (kind == "polygon") return std::make_shared<tro::PolygonItem>(with, without, scalable, colour, thickness);
  if (kind == "wheels") return std::make_shared<tro::WheelsItem>(scalable);
  if (kind == "shield")
    return std::make_shared<tro::ShieldItem>(scalable, d["lineWidth"].asInt(), d["hatchStep"].asInt());
  if (kind == "text")
    return std::make_shared<tro::TextItem>(with, without, pointOf(d["origin"]), d["fontFace"].asInt(),
                                           d["fontScale"].asDouble(), colourOf(d["textColour"]),
                                           d["textThickness"].asInt(), scalable, colour, thickness,
                                           pointOf(d["barStart"]), pointOf(d["barEnd"]));
  // ADD_FAILURE records the failure and goes on. FAIL would not compile here, because it returns
  // without a value from a function that must return one.
  ADD_FAILURE() << "unknown kind " << kind;
  return nullptr;
}

// Bare scalars such as 133 or a quoted string are accepted as well as objects and arrays, which
// the line and text items need for their values. Malformed text throws.
inline Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  in >> v;
  return v;
}

// Frame 0 of a lane movie with a 10x4 shield, as BGR.
inline const lane_scene::Scenario& laneScenario() {
  static const lane_scene::Scenario scenario = [] {
    lane_scene::Scenario s;
    // Width and height must agree with the 360 x 564 image that laneView allocates for the
    // renderer.
    s.width = 564;
    s.height = 360;
    s.frames = 300;
    s.seed = 96;
    s.shield.rows = 4;
    s.shield.cols = 10;
    s.shield.cellPx = 20;
    s.shield.xPx = 40;
    s.shield.yPx = 100;
    s.shield.skewPx = 6;
    return s;
  }();
  return scenario;
}

inline cv::Mat laneView(int frameNo = 0) {
  // World and renderer are built on the first call and kept for later ones. The world comes first
  // because the renderer is constructed from it.
  static lane_scene::LaneWorld world(laneScenario());
  static lane_scene::Renderer renderer(world);
  cv::Mat rgb(360, 564, CV_8UC3);
  DizImg header = tro_test::WrapMat(rgb);
  EXPECT_EQ(renderer.render(frameNo, &header), 0);
  cv::Mat bgr;
  // The renderer delivers RGB, while the items' colours are in OpenCV's BGR order, so the channels
  // are swapped before anything is drawn on the view.
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// The shield geometry of the lane world as the shield controller sends it: R+1 rows of K+1
// nodes from the cells' corners, the cells, one invert flag per inner boundary.
inline Json::Value laneShieldGeometry(bool visible = true, bool overexposed = false) {
  static lane_scene::LaneWorld world(laneScenario());
  const auto& cells = world.shieldCells();
  const int R = laneScenario().shield.rows, K = laneScenario().shield.cols;
  std::vector<std::vector<cv::Point>> nodes(R + 1, std::vector<cv::Point>(K + 1));
  for (const auto& cell : cells) {
    // The corners run round the cell from its (row, col) node: 0 and 1 along the upper row of
    // nodes, 2 and 3 back along the lower one. An inner node is written by each cell that touches
    // it, and the last write stays.
    const auto at = [&](int k) { return cv::Point(static_cast<int>(std::lround(cell.corners[k].x)),
                                                  static_cast<int>(std::lround(cell.corners[k].y))); };
    nodes[cell.row][cell.col] = at(0);
    nodes[cell.row][cell.col + 1] = at(1);
    nodes[cell.row + 1][cell.col + 1] = at(2);
    nodes[cell.row + 1][cell.col] = at(3);
  }
  Json::Value g(Json::objectValue);
  g["is_visible"] = visible;
  g["is_overexposed"] = overexposed;
  for (int r = 0; r <= R; ++r) {
    Json::Value row(Json::arrayValue);
    for (int c = 0; c <= K; ++c) {
      Json::Value p;
      p["x"] = nodes[r][c].x;
      p["y"] = nodes[r][c].y;
      row.append(p);
    }
    g["points"].append(row);
  }
  for (int r = 0; r < R; ++r) {
    Json::Value row(Json::arrayValue);
    // Unlike the loop over the nodes, this indexes the cells directly and so relies on their being
    // stored row by row.
    for (int c = 0; c < K; ++c) row.append(cells[r * K + c].black ? 1 : 0);
    g["cells"].append(row);
  }
  // R * (K - 1) vertical boundaries and (R - 1) * K horizontal ones: 4 * 9 + 3 * 10 = 66 for the
  // 4x10 shield. Every third flag from index 1 is set, so 22 boundaries are inverted. A different
  // count would make the geometry inconsistent.
  const int flags = R * (K - 1) + (R - 1) * K;
  for (int i = 0; i < flags; ++i) g["invert"].append(i % 3 == 1);
  return g;
}

struct DrawCase {
  Json::Value item;
  Json::Value value;  // null: never updated
  double scale = 1.0;
  int dx = 0, dy = 0;
  bool object = true;
  std::string base = "black";
  // Draws into the same image, so an item that shifts from one draw to the next leaves a visible
  // trace.
  int repeat = 1;
};

inline std::string caseName(const DrawCase& c, std::size_t index) {
  std::ostringstream out;
  out << "case " << index << ": " << c.item["kind"].asString() << " value " << c.value.toStyledString()
      << " scale " << c.scale << " offset (" << c.dx << ", " << c.dy << ") on " << c.base;
  return out.str();
}

inline cv::Mat baseImage(const std::string& name) {
  // The lane view is rendered once and cloned for each caller, because a copied cv::Mat shares its
  // pixels and the next drawing would land in the cached image.
  static const cv::Mat lane = laneView();
  return name == "lane" ? lane.clone() : cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0));
}

// Our drawing of a case.
inline cv::Mat drawOurs(const DrawCase& c) {
  cv::Mat img = baseImage(c.base);
  const std::shared_ptr<tro::Item> item = makeItem(c.item);
  if (!c.value.isNull()) item->update(c.value);
  for (int i = 0; i < c.repeat; ++i) item->draw(img, c.scale, c.object, c.dx, c.dy);
  return img;
}

// The reference renderer's images of the cases, in order; empty when it could not run.
inline std::vector<cv::Mat> referenceImages(const std::vector<DrawCase>& cases) {
  tro_test::TempDir dir;
  Json::Value request(Json::objectValue);
  for (const std::string name : {"black", "lane"}) {
    const cv::Mat base = baseImage(name);
    const std::string path = dir.file(name + ".raw");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script starts. One write suffices because the base image is continuous: 480 * 640 * 3 =
    // 921600 bytes for the black one.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(base.data),
                                                 static_cast<std::streamsize>(base.total() * base.elemSize()));
    request["bases"][name]["path"] = path;
    request["bases"][name]["rows"] = base.rows;
    request["bases"][name]["cols"] = base.cols;
  }
  for (const DrawCase& c : cases) {
    Json::Value j(Json::objectValue);
    j["item"] = c.item;
    // The member is left out for an item without an update, mirroring the null test in drawOurs.
    if (!c.value.isNull()) j["value"] = c.value;
    j["scale"] = c.scale;
    j["dx"] = c.dx;
    j["dy"] = c.dy;
    j["object"] = c.object;
    j["base"] = c.base;
    j["repeat"] = c.repeat;
    request["cases"].append(j);
  }
  request["outDir"] = dir.file("");
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const auto lines = tro_test::RunPythonOracle("reference_items.py", Json::writeString(writer, request), "cv2,numpy");
  // A last line of "done" marks a complete run. Anything else gives an empty list, which the
  // caller's size check reports.
  if (lines.empty() || lines.back() != "done") return {};
  std::vector<cv::Mat> out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The base supplies the size and type for the read, and the bytes of <index>.bin then replace
    // its pixels.
    cv::Mat img = baseImage(cases[i].base).clone();
    std::ifstream(dir.file(std::to_string(i) + ".bin"), std::ios::binary)
        .read(reinterpret_cast<char*>(img.data), static_cast<std::streamsize>(img.total() * img.elemSize()));
    out.push_back(img);
  }
  return out;
}

// Every case drawn by us equals the reference's image, byte for byte.
inline void expectLikeReference(const std::vector<DrawCase>& cases) {
  const std::vector<cv::Mat> reference = referenceImages(cases);
  // Fatal, because the loop below indexes the reference images by case number.
  ASSERT_EQ(reference.size(), cases.size()) << "the reference renderer (/usr/bin/python3 with cv2) did not run";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const cv::Mat ours = drawOurs(cases[i]);
    // NORM_INF is the largest absolute difference of any channel value, so 0 means equality in
    // every byte.
    EXPECT_EQ(cv::norm(ours, reference[i], cv::NORM_INF), 0.0) << caseName(cases[i], i);
  }
}

}  // namespace item_test
