/*
 * Feeds the readers from one block buffer, whose position is input_next and input_left, and
 * refills it when it runs dry. Blocks read ahead wait in blocks_read_ahead, a stack whose last
 * element is the next block of the file, and both ways of getting a block empty that stack before
 * they touch the file. The segment readers build on the single-byte fetch, and the marker search
 * looks ahead without moving the position.
 */
#include "jpeg/input_buffer.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace {

// Returns the block's length, 0 at the end of the file or a negative value on a read error.
// Waiting blocks carry those lengths too, so an end or error met while reading ahead shows up at
// its proper place.
long read_next_block(DecoderState& state) {
    long c;
    if (!state.blocks_read_ahead.empty()) {
        InputBlock& b = state.blocks_read_ahead.back();
        c = b.length;
        // A negative length would turn into a huge size_t, hence the guard.
        if (c > 0) std::memcpy(state.input_buffer, b.bytes.get(), static_cast<std::size_t>(c));
        state.blocks_read_ahead.pop_back();
    } else {
        c = read_block(state.input_handle, state.input_buffer, input_block_size);
    }
    state.input_next = state.input_buffer;
    state.input_left = c;
    return c;
}

}  // namespace

InputBlock take_next_block(DecoderState& state) {
    if (!state.blocks_read_ahead.empty()) {
        InputBlock b = std::move(state.blocks_read_ahead.back());
        state.blocks_read_ahead.pop_back();
        return b;
    }
    // Memory comes before the read: if new throws, the file position has not moved and no bytes
    // are lost.
    InputBlock b{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[input_block_size]), 0};
    b.length = read_block(state.input_handle, b.bytes.get(), input_block_size);
    return b;
}

void give_back_blocks(DecoderState& state, std::vector<InputBlock>& blocks) {
    state.blocks_read_ahead.reserve(state.blocks_read_ahead.size() + blocks.size());
    // Pushing from the back leaves the first block on top: with A, B handed back onto C, the stack
    // becomes C, B, A and A is read next.
    while (!blocks.empty()) {
        state.blocks_read_ahead.push_back(std::move(blocks.back()));
        blocks.pop_back();
    }
}

int refill_or_fail(DecoderState& state) {
    long c = read_next_block(state);
    if (c == 0) state.console->fail(Msg::unexpected_end);
    if (c < 0) state.console->fail(Msg::read_error);
    // One less than the block holds, because the first byte is returned at once.
    state.input_left = c - 1;
    return *state.input_next++;
}

int refill_or_end(DecoderState& state) {
    long c = read_next_block(state);
    if (c < 0) state.console->fail(Msg::read_error);  // only the end of the file ends the search quietly
    if (c == 0) {
        state.input_left = 0;
        return -1;
    }
    state.input_left = c - 1;
    return *state.input_next++;
}

void read_segment_body(DecoderState& state, unsigned n) {
    for (unsigned k = 0; k < n; ++k) state.segment_buffer[k] = static_cast<std::uint8_t>(fetch_byte(state));
}

void skip_bytes(DecoderState& state, unsigned n) {
    while (n > 0) {
        if (state.input_left > 0) {  // drop what the block holds in one step
            long take = state.input_left < static_cast<long>(n) ? state.input_left : n;
            state.input_left -= take;
            state.input_next += take;
            n -= static_cast<unsigned>(take);
        } else {
            // Refills the block and drops its first byte. With 100 bytes left and n = 300, the
            // steps are 100, 1 and 199.
            fetch_byte(state);
            --n;
        }
    }
}

unsigned read_word(DecoderState& state) {
    // A separate statement, because C++ does not fix the order in which the operands of | are
    // evaluated.
    unsigned high = static_cast<unsigned>(fetch_byte(state));
    return (high << 8) | static_cast<unsigned>(fetch_byte(state));
}

unsigned read_strict_body(DecoderState& state, Msg too_long) {
    // The length field counts itself, so 2 means an empty body. A field of 0 or 1 wraps to 65534
    // or 65535 and is refused as too long.
    unsigned n = (read_word(state) - 2) & 0xFFFF;
    if (n > segment_buffer_size) state.console->fail(too_long, {n});
    read_segment_body(state, n);
    return n;
}

unsigned read_lenient_body(DecoderState& state) {
    unsigned n = (read_word(state) - 2) & 0xFFFF;
    if (n > segment_buffer_size) {
        read_segment_body(state, segment_buffer_size);
        skip_bytes(state, n - segment_buffer_size);
    } else {
        read_segment_body(state, n);
    }
    // This is the stated length, not the number of bytes kept, so callers must cap it before they
    // index the buffer.
    return n;
}

int marker_ahead(DecoderState& state, std::size_t limit) {
    // Lives outside the lambda, so a 0xFF that ends one block still pairs with the code that
    // starts the next.
    bool after_ff = false;
    int found = -1;
    const auto look = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n && found < 0; ++i) {
            if (!after_ff) {
                const void* ff = std::memchr(p + i, 0xFF, n - i);
                if (ff == nullptr) return;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
                after_ff = true;
            } else if (p[i] != 0xFF) {
                after_ff = false;
                // FF 00 and FF D0 to FF D7 are passed over; FF FF D9 finds D9, since a repeated
                // 0xFF leaves after_ff set.
                if (p[i] != 0x00 && (p[i] < 0xD0 || p[i] > 0xD7)) found = p[i];
            }
        }
    };
    std::size_t seen = state.input_left > 0 ? static_cast<std::size_t>(state.input_left) : 0;
    look(state.input_next, seen);
    std::vector<InputBlock> taken;
    try {
        // Room first, so that handing the blocks back cannot fail.
        const std::size_t most = limit / input_block_size + 1;
        taken.reserve(most);
        state.blocks_read_ahead.reserve(state.blocks_read_ahead.size() + most);
        while (found < 0 && seen < limit && taken.size() < most) {
            InputBlock b = take_next_block(state);
            const long n = b.length;
            // Kept even when its length is 0 or negative, so that the regular readers meet the end
            // or error themselves.
            taken.push_back(std::move(b));
            if (n <= 0) break;
            look(taken.back().bytes.get(), static_cast<std::size_t>(n));
            seen += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        found = -1;
    }
    // Reached after an allocation failure as well, so the blocks already taken return in order.
    give_back_blocks(state, taken);
    return found;
}
