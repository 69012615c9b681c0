// The groups' table: mass, share, centre of gravity, then each group's inertia about its own
// centre of gravity and about the model's.
#include "results/group_report.h"

#include "results/figures.h"

#include <cmath>


void write_groups_text(FILE* f, const GroupReport& g) {
    std::fprintf(f,
                 "\nGroups (their shares of M2 by %s; a mass coupling two groups shared half and "
                 "half)\n",
                 g.motions.c_str());
    std::fputs("  group                  equations           mass    share"
               "           CG x           CG y           CG z\n",
               f);
    for (const GroupFigures& p : g.groups)
        std::fprintf(f, "  %-22s %10lld %14.6e %7.2f%% %14.6e %14.6e %14.6e\n", p.name.c_str(),
                     p.equations, p.mass, 100.0 * p.share, p.cg[0], p.cg[1], p.cg[2]);
    std::fprintf(f, "  the groups add up to M2 within %.1e of sqrt(M2_ii M2_jj)\n",
                 g.sum_difference);
    if (g.shared_nodes > 0) {
        std::fprintf(f,
                     "\nShared nodes: %lld on the boundaries of element sets, each shared in "
                     "proportion to\nthe elements of each set around it; mass on them %.6e "
                     "(%.2f%% of the model's)\n",
                     g.shared_nodes, g.mass_on_shared_nodes,
                     100.0 * g.mass_on_shared_nodes / g.model_mass);
        std::fputs("  group                  shared nodes  its part of their mass   mass on them\n",
                   f);
        for (const GroupFigures& p : g.groups)
            if (p.shared_nodes > 0)
                std::fprintf(f, "  %-22s %12lld %23.6e %14.6e\n", p.name.c_str(), p.shared_nodes,
                             p.shared_mass, p.mass_on_shared_nodes);
    }
    std::fputs("\nInertia of each group about its own centre of gravity and about the model's\n"
               "  group                            xx             yy             zz"
               "             xy             yz             xz\n",
               f);
    for (const GroupFigures& p : g.groups)
        for (int about = 0; about < 2; ++about) {
            const double(*I)[3] = about == 0 ? p.inertia_own_cg : p.inertia_model_cg;
            std::fprintf(f, "  %-22s %-6s %14.6e %14.6e %14.6e %14.6e %14.6e %14.6e\n",
                         about == 0 ? p.name.c_str() : "", about == 0 ? "own" : "model", I[0][0],
                         I[1][1], I[2][2], I[0][1], I[1][2], I[0][2]);
        }
}

Json groups_json(const GroupReport& g) {
    Json j;
    j["motions"] = g.motions;
    j["sum_difference"] = number(g.sum_difference);
    j["sharing"] = g.shared_nodes > 0 ? "a node on the boundaries of element sets shared in "
                                        "proportion to the elements of each set around it"
                                      : "each node in one group";
    j["shared_nodes"] = g.shared_nodes;
    j["mass_on_shared_nodes"] = number(g.mass_on_shared_nodes);
    Json list = Json::array();
    for (const GroupFigures& p : g.groups) {
        Json one;
        one["name"] = p.name;
        one["equations"] = p.equations;
        one["mass"] = number(p.mass);
        one["share"] = number(p.share);
        one["centre_of_gravity"] = {{"x", number(p.cg[0])}, {"y", number(p.cg[1])},
                                    {"z", number(p.cg[2])}};
        one["inertia_about_own_cg"] = matrix(&p.inertia_own_cg[0][0], 3, 3);
        one["inertia_about_model_cg"] = matrix(&p.inertia_model_cg[0][0], 3, 3);
        one["rigid_body_mass_matrix"] = matrix(&p.M2[0][0], 6, 6);
        one["shared_nodes"] = p.shared_nodes;
        one["mass_from_shared_nodes"] = number(p.shared_mass);
        one["mass_on_shared_nodes"] = number(p.mass_on_shared_nodes);
        list.push_back(std::move(one));
    }
    j["groups"] = std::move(list);
    return j;
}
