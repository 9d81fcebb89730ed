// One MCU of the current scan into the coefficient buffer (T.81, F.2.2 and A.2.3).
#pragma once

// Caches the tables and factors of each slot; called by the driver once per scan.
void prepare_block_decoders();

void decode_mcu_full();  // every block decoded, dequantized and transformed
void decode_mcu_luma();  // slot 0 as above, the other slots only read past
void decode_mcu_dc();    // element 0 of each block: its mean; the AC data read past

// Where every slot has one block: two MCUs at once, the second in block column 1, so that
// their inverse DCTs go two at a time; take_up_second_mcu() then moves the second to column 0.
void decode_two_mcus_full();
void decode_two_mcus_luma();
void take_up_second_mcu();
