// The shape gate and the least-squares fits of circles and conics to chains of points.
//
// Both fits solve their over-determined systems by singular value decomposition, so a chain that
// fits no unique conic (a straight run, too few distinct points) still gets the minimum-norm
// solution instead of a failure; what that solution is worth is decided by the callers' tests.
#include <cmath>

#include <Eigen/Dense>

#include "edgewheeldetector/edgewheeldetector.h"

namespace tro::edgewheel {

bool shapeGate(const Segment& points, double limit) {
  const double n = static_cast<double>(points.size());
  double mx = 0, my = 0;
  for (const pt& p : points) {
    mx += p.x;
    my += p.y;
  }
  mx /= n;
  my /= n;
  double vx = 0, vy = 0, cxy = 0;
  for (const pt& p : points) {
    const double dx = p.x - mx, dy = p.y - my;
    vx += dx * dx;
    vy += dy * dy;
    cxy += dx * dy;
  }
  vx /= n;
  vy /= n;
  cxy /= n;
  const double d = 4 * cxy * cxy + (vy - vx) * (vy - vx);
  const double s1 = (vx + vy + std::sqrt(d)) / 2;
  const double s2 = (vx + vy - std::sqrt(d)) / 2;
  return s1 <= s2 * limit;
}

namespace {

Eigen::VectorXd leastSquares(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) {
  return a.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(b);
}

}  // namespace

CircleFit fitCircle(const std::vector<pt>& points) {
  const Eigen::Index n = static_cast<Eigen::Index>(points.size());
  Eigen::MatrixXd a(n, 3);
  Eigen::VectorXd b(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double x = points[static_cast<std::size_t>(i)].x, y = points[static_cast<std::size_t>(i)].y;
    a(i, 0) = 2 * x;
    a(i, 1) = 2 * y;
    a(i, 2) = 1;
    b(i) = x * x + y * y;
  }
  const Eigen::VectorXd solution = leastSquares(a, b);
  CircleFit fit;
  fit.cx = solution(0);
  fit.cy = solution(1);
  const double squared = fit.cx * fit.cx + fit.cy * fit.cy + solution(2);
  fit.radius = squared > 0 ? std::sqrt(squared) : 0.0;
  return fit;
}

ConicFit fitConic(const std::vector<pt>& points) {
  // a (x^2 - y^2) + f + b 2xy + d 2x + e 2y = -y^2, the unknowns in the order (a, f, b, d, e).
  const Eigen::Index n = static_cast<Eigen::Index>(points.size());
  Eigen::MatrixXd m(n, 5);
  Eigen::VectorXd rhs(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double x = points[static_cast<std::size_t>(i)].x, y = points[static_cast<std::size_t>(i)].y;
    m(i, 0) = x * x - y * y;
    m(i, 1) = 1;
    m(i, 2) = 2 * x * y;
    m(i, 3) = 2 * x;
    m(i, 4) = 2 * y;
    rhs(i) = -y * y;
  }
  const Eigen::VectorXd s = leastSquares(m, rhs);
  return {s(0), s(1), s(2), s(3), s(4)};
}

ConicCircle conicCircle(const ConicFit& k) {
  ConicCircle out;
  const double c = 1 - k.a;
  const double o = k.a * c - k.b * k.b;
  if (!(o > 0)) return out;
  const double delta = k.a * c * k.f - k.a * k.e * k.e - k.b * k.b * k.f + 2 * k.b * k.d * k.e - c * k.d * k.d;
  if (!(delta * (k.a + c) < 0)) {
    out.verdict = ConicVerdict::WrongSign;
    return out;
  }
  if ((k.a + c) * (k.a + c) - 4 * o < 0) {
    out.verdict = ConicVerdict::NegativeDiscriminant;
    return out;
  }
  out.verdict = ConicVerdict::Circle;
  out.radius = std::sqrt(-2 * delta / (o * (k.a + c)));
  out.x0 = (k.b * k.e - c * k.d) / o;
  out.y0 = (k.b * k.d - k.a * k.e) / o;
  return out;
}

}  // namespace tro::edgewheel
