// The nodes' parameter tables: what params() lists, what a fresh node holds, and what setParam
// stores for each rule, read back by name; and that each node reads what was stored.

#include "lab/DecohNode.h"
#include "lab/HpssNode.h"
#include "lab/TonalMaskNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace
{
/** One node type seen through its table. */
struct NodeKind
{
    // Must equal the node's own name() result.
    const char* name;
    std::function<std::unique_ptr<lab::Node>()> make;
    // Reads a stored value back by name through the concrete type's paramValue.
    std::function<float (const lab::Node&, const std::string&)> stored;
    // A copy of the type's table, listed and unlisted rows alike.
    std::vector<lab::ParamRow> rows;
};

// Captures the node type inside the lambdas, so the tests can loop over the three kinds without
// templates.
template <typename NodeType>
NodeKind kindOf (const char* name)
{
    const auto& table = NodeType::paramTable();
    return { name,
             [] { return std::make_unique<NodeType>(); },
             [] (const lab::Node& n, const std::string& id)
             { return static_cast<const NodeType&> (n).paramValue (id); },
             { table.begin(), table.end() } };
}

const NodeKind& kind (const std::string& name)
{
    // Built once on the first call and kept for every later test.
    static const NodeKind hpss = kindOf<lab::HpssNode> ("hpss");
    static const NodeKind tonal = kindOf<lab::TonalMaskNode> ("tonal");
    static const NodeKind decoh = kindOf<lab::DecohNode> ("decoh");
    // Any name other than "hpss" or "tonal" selects the decoherence node.
    return name == "hpss" ? hpss : name == "tonal" ? tonal : decoh;
}

const char* const allKinds[] = { "hpss", "tonal", "decoh" };
} // namespace

TEST (NodeParams, ParamsListTheListedRowsAndAFreshNodeHoldsEveryDefault)
{
    for (const char* kindName : allKinds)
    {
        SCOPED_TRACE (kindName);
        const auto& k = kind (kindName);
        const auto node = k.make();
        EXPECT_STREQ (node->name(), kindName);

        // params() holds only rows marked listed, in table order, so a counter walks it alongside
        // the table.
        const auto params = node->params();
        size_t listed = 0;
        for (const auto& row : k.rows)
        {
            SCOPED_TRACE (row.name);
            // Every row, listed or not, must read back its default on a fresh node.
            EXPECT_EQ (k.stored (*node, row.name), row.defaultValue);
            // the default is what its own rule would store
            EXPECT_EQ (lab::paramtable::apply (row, row.defaultValue), row.defaultValue);
            if (! row.listed)
                continue;
            // Stops the test before indexing past the end of params when the table lists more rows
            // than params holds.
            ASSERT_LT (listed, params.size());
            const auto& spec = params[listed++];
            EXPECT_EQ (spec.name, row.name);
            EXPECT_EQ (spec.defaultValue, row.defaultValue);
            EXPECT_EQ (spec.minValue, row.minValue);
            EXPECT_EQ (spec.maxValue, row.maxValue);
            // Each listed description must name its kind word, "STRUCTURE" or "VIVANTE".
            const std::string kindWord = row.kind == lab::ParamKind::structure ? "STRUCTURE" : "VIVANTE";
            EXPECT_NE (spec.description.find (kindWord), std::string::npos) << spec.description;
        }
        // params must hold no spec beyond the listed rows.
        EXPECT_EQ (listed, params.size());
        // A name that matches no row reads back as NaN.
        EXPECT_TRUE (std::isnan (k.stored (*node, "no such parameter")));
    }
}

TEST (NodeParams, SetParamStoresByTheRowsRule)
{
    struct Case
    {
        const char* node;
        const char* name;
        float value, expected;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Widths: 16 becomes 17 by setting the lowest bit, 9.9 truncates to 9, which is already odd,
    // -8 rises to the lowest width 3 (5 for the tonal kf) and 100 falls to 65; the NaN and
    // infinity cases expect the fresh node's default, since they leave it untouched.
    const Case cases[] = {
        // odd widths: truncated, lowest bit set, limited
        { "hpss", "kt", 16, 17 },
        { "hpss", "kt", 2, 3 },
        { "hpss", "kt", 100, 65 },
        { "hpss", "kt", 9.9f, 9 },
        { "hpss", "kt", -8, 3 },
        { "hpss", "kf", 100, 65 },
        { "hpss", "kf", 4, 5 },
        { "hpss", "tkf", 4, 5 },
        { "hpss", "tkf", 200, 129 },
        { "hpss", "tkf", 16, 17 },
        { "tonal", "kf", 32, 33 },
        { "tonal", "kf", 2, 5 },
        { "tonal", "kf", 200, 129 },
        { "tonal", "kf", 17.5f, 17 },
        // whole numbers, limited
        { "hpss", "look", 40, 32 },
        { "hpss", "look", 0.9f, 0 },
        { "hpss", "look", -3, 0 },
        { "hpss", "look", 4.7f, 4 },
        // limited
        { "hpss", "p", 10, 4 },
        { "hpss", "p", 0.1f, 0.5f },
        { "hpss", "out", 2, 1 },
        { "hpss", "tk", 9, 4 },
        { "hpss", "tk", -1, 0 },
        { "hpss", "tfloor", 5, 0 },
        { "hpss", "tfloor", -50, -36 },
        { "hpss", "ttop", 1, 3 },
        { "hpss", "ttop", 50, 40 },
        { "tonal", "k", 10, 4 },
        { "tonal", "k", 0.1f, 0.25f },
        { "tonal", "floor", 5, 0 },
        { "tonal", "floor", -50, -36 },
        { "tonal", "top", 1, 3 },
        { "tonal", "top", 41, 40 },
        { "decoh", "t", 0.05f, 0.2f },
        { "decoh", "t", 9, 5.6f },
        { "decoh", "t", 1.5f, 1.5f },
        { "decoh", "rise", 0, 0.02f },
        { "decoh", "rise", 1, 0.98f },
        { "decoh", "hop", 0, 0.1f },
        { "decoh", "hop", 3, 2 },
        { "decoh", "xf", 0, 0.02f },
        { "decoh", "xf", 1.5f, 1 },
        { "hpss", "mix", 1.5f, 1 },
        { "tonal", "mix", -1, 0 },
        { "decoh", "mix", -1, 0 },
        { "decoh", "mix", 2, 1 },
        { "hpss", "even", -1, 0 },
        // switches: "eco" from one half up, "fast" and "vpow" above it
        { "hpss", "eco", 0.5f, 1 },
        { "hpss", "eco", 0.49f, 0 },
        { "tonal", "eco", 0.5f, 1 },
        { "hpss", "fast", 0.5f, 0 },
        { "hpss", "fast", 0.6f, 1 },
        { "hpss", "vpow", 0.6f, 1 },
        { "decoh", "depart", 0.5f, 1 },
        { "decoh", "depart", 0.49f, 0 },
        { "decoh", "eco", 0.49f, 0 },
        { "decoh", "eco", 0.5f, 1 },
        // kept or truncated for prepare to limit
        { "hpss", "off", 700, 700 },
        { "hpss", "off", 700.9f, 700 },
        { "hpss", "size", 3000, 3000 },
        { "tonal", "size", 100000, 100000 },
        { "hpss", "ovl", 3.7f, 3 },
        { "hpss", "spread", 1000.5f, 1000 },
        { "decoh", "seed", 7.9f, 7 },
        { "decoh", "off", 300.7f, 300 },
        { "decoh", "part", 1000.9f, 1000 },
        { "decoh", "part2", 8192.5f, 8192 },
        { "decoh", "spread", 1000, 1000 },
        { "decoh", "phase2", 5, 5 },
        { "decoh", "shift2", 205, 205 },
        // a NaN never replaces a setting
        { "hpss", "kt", nan, 17 },
        { "tonal", "k", nan, 2 },
        { "decoh", "t", nan, 5.6f },
        // nor does an infinity, for the decoherence node
        { "decoh", "part", inf, 512 },
        { "decoh", "mix", -inf, 1 },
    };

    // A fresh node for each case, so an ignored value reads back as the default.
    for (const auto& c : cases)
    {
        const auto& k = kind (c.node);
        auto node = k.make();
        node->setParam (c.name, c.value);
        // Exact equality: each expected value must be the very float the rule stores.
        EXPECT_EQ (k.stored (*node, c.name), c.expected) << c.node << " " << c.name << " " << c.value;
    }
}

TEST (NodeParams, NamesAreExactAndForeignOnesChangeNothing)
{
    struct Case
    {
        const char* node;
        const char* name;
    };
    // wrong case, unknown, and the other node's own parameters ("kt" and "look" have no meaning
    // for the tonality mask, whose ring is one frame)
    const Case cases[] = { { "hpss", "KT" },  { "hpss", "unknown" }, { "hpss", "k" },   { "hpss", "floor" },
                           { "tonal", "kt" }, { "tonal", "look" },   { "tonal", "tk" }, { "tonal", "Kf" },
                           { "decoh", "T" },  { "decoh", "size" },   { "decoh", "kt" } };
    for (const auto& c : cases)
    {
        const auto& k = kind (c.node);
        auto node = k.make();
        // 7 falls within many rows' ranges, so a name wrongly matched would show up below as a
        // changed row.
        node->setParam (c.name, 7.0f);
        for (const auto& row : k.rows)
            EXPECT_EQ (k.stored (*node, row.name), row.defaultValue)
                << c.node << " after " << c.name << ": " << row.name;
        // The foreign name must also read back as NaN, just like an unknown one.
        EXPECT_TRUE (std::isnan (k.stored (*node, c.name))) << c.node << " " << c.name;
    }
}

TEST (NodeParams, TheMaskReadsWhatTheTableStored)
{
    std::mt19937 rng (11);
    // Draws land up to 20% of each range beyond either end, so the limits of every rule are
    // exercised along with values inside.
    std::uniform_real_distribution<float> unit (-0.2f, 1.2f);
    for (int trial = 0; trial < 20; ++trial)
    {
        lab::HpssNode hpss;
        lab::TonalMaskNode tonal;
        for (const auto& row : lab::HpssNode::paramTable())
            hpss.setParam (row.name, row.minValue + unit (rng) * (row.maxValue - row.minValue));
        for (const auto& row : lab::TonalMaskNode::paramTable())
            tonal.setParam (row.name, row.minValue + unit (rng) * (row.maxValue - row.minValue));

        const auto& h = hpss.settings();
        // Each field of the node's settings, converted to float, must equal the value stored under
        // its name, so the node runs on the same numbers setParam kept.
        EXPECT_EQ ((float) h.temporalWidth, hpss.paramValue ("kt"));
        EXPECT_EQ ((float) h.lookAhead, hpss.paramValue ("look"));
        EXPECT_EQ ((float) h.frequencyWidth, hpss.paramValue ("kf"));
        EXPECT_EQ (h.exponent, hpss.paramValue ("p"));
        EXPECT_EQ (h.out, hpss.paramValue ("out"));
        EXPECT_EQ (h.tonalExponent, hpss.paramValue ("tk"));
        EXPECT_EQ ((float) h.tonalWidth, hpss.paramValue ("tkf"));
        EXPECT_EQ (h.tonalFloor, hpss.paramValue ("tfloor"));
        EXPECT_EQ (h.tonalTop, hpss.paramValue ("ttop"));
        EXPECT_EQ (h.fastFrames ? 1.0f : 0.0f, hpss.paramValue ("fast"));
        EXPECT_EQ (h.vectorPower ? 1.0f : 0.0f, hpss.paramValue ("vpow"));
        // The shared ring length and look-ahead in common() must follow kt and look.
        EXPECT_EQ (hpss.common().ring, h.temporalWidth);
        EXPECT_EQ (hpss.common().look, h.lookAhead);

        const auto& t = tonal.settings();
        EXPECT_EQ ((float) t.width, tonal.paramValue ("kf"));
        EXPECT_EQ (t.exponent, tonal.paramValue ("k"));
        EXPECT_EQ (t.floorDb, tonal.paramValue ("floor"));
        EXPECT_EQ (t.topDb, tonal.paramValue ("top"));

        for (const lab::StftMaskBase* node :
             { static_cast<const lab::StftMaskBase*> (&hpss), static_cast<const lab::StftMaskBase*> (&tonal) })
        {
            // paramValue is called through the concrete type, since node is only a base pointer;
            // the comparison decides which of the two nodes it is.
            const auto read = [&] (const char* id)
            { return node == &hpss ? hpss.paramValue (id) : tonal.paramValue (id); };
            const auto& c = node->common();
            EXPECT_EQ (c.size, read ("size"));
            EXPECT_EQ (c.mix, read ("mix"));
            EXPECT_EQ (c.even, read ("even"));
            EXPECT_EQ ((float) c.offset, read ("off"));
            EXPECT_EQ ((float) c.overlapSelect, read ("ovl"));
            EXPECT_EQ (c.eco ? 1.0f : 0.0f, read ("eco"));
            EXPECT_EQ ((float) c.spread, read ("spread"));
        }
    }
}

TEST (NodeParams, TheDecoherenceNodeReadsWhatTheTableStored)
{
    std::mt19937 rng (12);
    std::uniform_real_distribution<float> unit (-0.2f, 1.2f);
    for (int trial = 0; trial < 20; ++trial)
    {
        lab::DecohNode node;
        for (const auto& row : lab::DecohNode::paramTable())
            node.setParam (row.name, row.minValue + unit (rng) * (row.maxValue - row.minValue));

        const auto& s = node.settings();
        // Each field of the decoherence settings, converted to float where stored as a whole
        // number or switch, must equal the table's stored value.
        EXPECT_EQ (s.t, node.paramValue ("t"));
        EXPECT_EQ ((float) s.part, node.paramValue ("part"));
        EXPECT_EQ (s.rise, node.paramValue ("rise"));
        EXPECT_EQ (s.hop, node.paramValue ("hop"));
        EXPECT_EQ ((float) s.seed, node.paramValue ("seed"));
        EXPECT_EQ (s.mix, node.paramValue ("mix"));
        EXPECT_EQ ((float) s.off, node.paramValue ("off"));
        EXPECT_EQ (s.xf, node.paramValue ("xf"));
        EXPECT_EQ ((float) s.part2, node.paramValue ("part2"));
        EXPECT_EQ (s.depart ? 1.0f : 0.0f, node.paramValue ("depart"));
        EXPECT_EQ (s.eco ? 1.0f : 0.0f, node.paramValue ("eco"));
        EXPECT_EQ ((float) s.spread, node.paramValue ("spread"));
        EXPECT_EQ ((float) s.phase2, node.paramValue ("phase2"));
        EXPECT_EQ ((float) s.shift2, node.paramValue ("shift2"));
    }
}
