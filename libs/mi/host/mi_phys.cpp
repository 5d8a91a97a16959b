/* Physical addresses of the host media pipeline: a map from each mapped buffer's base to its virtual
 * address and size. Bases advance by the buffer's size rounded up to a page, from 0x20000000 on. */
#include "mi_phys.h"

#include <stdint.h>

#include <map>
#include <mutex>

namespace {

struct Mapping {
    void* vir;
    size_t size;
};

const MI_PHY kFirstPhys = 0x20000000ULL;
const MI_PHY kPage = 4096;

struct PhysMap {
    std::mutex lock;
    std::map<MI_PHY, Mapping> byBase;
    MI_PHY next = kFirstPhys;
};

PhysMap* phys_map()
{
    static PhysMap* m = new PhysMap();
    return m;
}

}  // namespace

MI_PHY sim_phys_map(void* vir, size_t size)
{
    if (!vir || size == 0) return 0;
    PhysMap* m = phys_map();
    std::lock_guard<std::mutex> g(m->lock);
    MI_PHY base = m->next;
    m->next += ((MI_PHY)size + kPage - 1) / kPage * kPage + kPage;
    m->byBase[base] = {vir, size};
    return base;
}

void sim_phys_unmap(MI_PHY phy)
{
    PhysMap* m = phys_map();
    std::lock_guard<std::mutex> g(m->lock);
    m->byBase.erase(phy);
}

bool sim_phys_lookup(MI_PHY phy, void** vir, size_t* avail)
{
    PhysMap* m = phys_map();
    std::lock_guard<std::mutex> g(m->lock);
    auto it = m->byBase.upper_bound(phy);
    if (it == m->byBase.begin()) return false;
    --it;
    MI_PHY offset = phy - it->first;
    if (offset >= it->second.size) return false;
    *vir = (uint8_t*)it->second.vir + offset;
    *avail = it->second.size - (size_t)offset;
    return true;
}
