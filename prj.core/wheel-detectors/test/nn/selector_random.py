# The random index selection replayed: a 32-bit Mersenne twister seeded as boost's mt19937 is,
# draws on [0, 2^31 - 1] (boost's uniform integer distribution takes the upper 31 bits of one
# output), the partial shuffle over slots that stand for their own index; and the chi-square p of
# the index counts the test gathered. Input: "seed S m M n N runs R", then the counts. Output: R
# lines of the first n slots, then p.
import sys

try:
    from scipy.stats import chisquare
except ImportError:
    sys.exit(77)


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF
        self.index = 624

    def next(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
                self.mt[i] = self.mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF


def main():
    head = sys.stdin.readline().split()
    seed, m, n, runs = int(head[1]), int(head[3]), int(head[5]), int(head[7])
    counts = [int(v) for v in sys.stdin.readline().split()]
    engine = MT19937(seed)
    for _ in range(runs):
        slots = [-1] * m
        for i in range(n):
            r = engine.next() >> 1
            j = i + r % (m - i)
            a = j if slots[j] < 0 else slots[j]
            b = i if slots[i] < 0 else slots[i]
            slots[i], slots[j] = a, b
        print(" ".join(str(v) for v in slots[:n]))
    print(chisquare(counts).pvalue)


main()
